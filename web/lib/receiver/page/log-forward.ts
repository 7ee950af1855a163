// The page's log lines forwarded to the receiver service while it is on: the
// last 64 queued, sent in batches every 400 ms.

import { hasHost, invoke } from "../../platform/host";
import { onLogLine, type LogLevel } from "../../platform/log";
import type { ReceiverPageState } from "./state";

const LOG_QUEUE_MAX = 64;
const LOG_FLUSH_MS = 400;

const two = (n: number) => String(n).padStart(2, "0");
const formatLine = (level: LogLevel, text: string) => {
  const d = new Date();
  return `[${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}] [${level.toUpperCase()}] ${text}`;
};
const scheduleFlush = (s: ReceiverPageState) => {
  if (s.flushTimer === null) s.flushTimer = setTimeout(() => void flush(s), LOG_FLUSH_MS);
};
async function flush(s: ReceiverPageState): Promise<void> {
  s.flushTimer = null;
  if (s.flushing || s.logQueue.length === 0) return;
  const lines = s.logQueue;
  s.logQueue = [];
  s.flushing = true;
  try {
    await invoke("receiver_log_lines", { lines });
  } catch {
    // lines of a failed flush are lost
  }
  s.flushing = false;
  if (s.logQueue.length && s.logOff) scheduleFlush(s);
}
export function startLogForwarding(s: ReceiverPageState): void {
  if (s.logOff || !hasHost()) return;
  s.logOff = onLogLine((level, message) => {
    if (s.logQueue.length >= LOG_QUEUE_MAX) s.logQueue.shift();
    s.logQueue.push(formatLine(level, message));
    scheduleFlush(s);
  });
}
export function stopLogForwarding(s: ReceiverPageState): void {
  s.logOff?.();
  s.logOff = null;
  if (s.flushTimer !== null) clearTimeout(s.flushTimer);
  s.flushTimer = null;
  s.logQueue = [];
}
