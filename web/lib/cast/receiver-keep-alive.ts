// Keeps a mobile platform's receiver alive in the background (a foreground
// service). This platform has no such service: the native receiver runs inside
// the program, so both calls do nothing.

export function startReceiverKeepAlive(_name: string): void {}

export function stopReceiverKeepAlive(): void {}
