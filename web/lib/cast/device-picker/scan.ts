// The picker's LAN scan: each scan starts over (found receivers, their probes)
// and the list follows what it finds until it ends or fails.

import { logger } from "../../platform/log";
import { discoverReceivers } from "../receiver-discovery";
import { render } from "./rows";
import type { PickerPage } from "./state";

const SCAN_TIMEOUT_MS = 5000;

export const scan = (pg: PickerPage, force: boolean) => {
  const { p } = pg;
  p.cancelScan?.();
  p.generation++;
  p.reach.clear();
  p.probed.clear();
  p.found = [];
  p.scanning = true;
  p.scanFailed = false;
  render(pg);
  p.cancelScan = discoverReceivers(
    (found) => {
      p.found = found;
      render(pg);
    },
    SCAN_TIMEOUT_MS,
    (error) => {
      p.scanning = false;
      p.scanFailed = error !== null;
      if (error !== null) logger.warn("[xt:tv-device-dialog] receiver scan failed:", error);
      render(pg);
    },
    { knownHosts: p.knownHosts, force },
  );
};
