// Brings a backgrounded program forward when a sender asks the receiver to
// play. Only a mobile platform's wake bridge can do that; here the window is
// the program's own, so nothing is woken and both checks say no.

export function isReceiverWakeSupported(): boolean {
  return false;
}

export function canWakeReceiverApp(): boolean {
  return false;
}

export async function wakeReceiverApp(): Promise<boolean> {
  return false;
}
