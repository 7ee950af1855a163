// One LAN scan for receivers through the native receiver_discover command
// (mDNS browse, known hosts, subnet sweep). The result arrives once, when the
// native scan ends; a cancelled scan runs on natively but reports nothing.

import { hasHost, invoke } from "../platform/host";
import { logger } from "../platform/log";

export interface DiscoveredReceiver {
  name: string;
  host: string;
  port: number;
  id?: string;
  hosts: string[];
}

export interface DiscoverOptions {
  knownHosts?: string[];
  force?: boolean;
}

export function discoverReceivers(
  onUpdate: (found: DiscoveredReceiver[]) => void,
  timeoutMs = 3000,
  onDone?: (error: string | null) => void,
  options: DiscoverOptions = {},
): () => void {
  let cancelled = false;
  if (!hasHost()) {
    onDone?.(null);
    return () => {};
  }
  logger.info("[xt:receiver-discovery] scan start, timeoutMs=" + timeoutMs);
  const args: Record<string, unknown> = { timeoutMs };
  if (options.knownHosts !== undefined) args.knownHosts = options.knownHosts;
  if (options.force !== undefined) args.forceSweep = options.force;
  invoke<DiscoveredReceiver[]>("receiver_discover", args).then(
    (list) => {
      if (cancelled) return;
      const found = Array.isArray(list) ? list : [];
      onUpdate(found);
      logger.info("[xt:receiver-discovery] scan complete, found=" + found.length);
      onDone?.(null);
    },
    (e) => {
      logger.warn("[xt:receiver-discovery] receiver_discover failed:", e);
      if (!cancelled) onDone?.(String(e));
    },
  );
  return () => {
    cancelled = true;
  };
}

// The native receiver advertises itself; these stand for a mobile platform's
// service-discovery bridge, which this platform does not have.
export function advertiseReceiver(_name: string, _port: number, _id: string): void {}
export function stopAdvertisingReceiver(): void {}
export function getAdvertiseState(): null {
  return null;
}
