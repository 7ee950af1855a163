// Request headers a cast descriptor asks for. Only the native Android engine
// could send them; here the module remembers the last User-Agent it was given.

export interface StreamHeaders {
  userAgent?: string | null;
  referer?: string | null;
}

let lastUserAgent: string | null = null;

export function applyStreamHeaders(headers: StreamHeaders | null | undefined): void {
  const ua = typeof headers?.userAgent === "string" ? headers.userAgent.trim() : "";
  lastUserAgent = ua || null;
}

export function lastStreamUserAgent(): string | null {
  return lastUserAgent;
}
