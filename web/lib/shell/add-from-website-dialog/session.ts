// One opening of the "Add from website" dialog: the view shown, the sniffed page
// and its streams, the selection and the per-row probe bookkeeping.
import type { SniffedCandidate } from "../../data/stream-sniffer";

type Stage = "loading" | "waiting";
type FailureReason = "empty" | "drm" | "launch";
export type View =
  | { name: "input"; url: string; error: string | null }
  | { name: "progress"; stage: Stage }
  | { name: "results" }
  | { name: "name"; index: number; defaultName: string }
  | { name: "failure"; reason: FailureReason };

export interface Session {
  readonly d: HTMLDialogElement;
  readonly id: string;
  view: View;
  pageUrl: string;
  candidates: SniffedCandidate[];
  favicon: string | null;
  readonly selection: Set<number>;
  readonly labels: Map<number, string | null>;
  readonly inFlight: Set<number>;
  readonly authoritative: Set<number>;
  readonly masters: Set<number>;
  probes: AbortController;
  generation: number;
  autoProbes: number;
  closed: boolean;
  busy: boolean;
  rendering: boolean;
}

export function createSession(d: HTMLDialogElement, id: string): Session {
  return {
    d,
    id,
    view: { name: "input", url: "", error: null },
    pageUrl: "",
    candidates: [],
    favicon: null,
    selection: new Set<number>(),
    labels: new Map<number, string | null>(),
    inFlight: new Set<number>(),
    authoritative: new Set<number>(),
    masters: new Set<number>(),
    probes: new AbortController(),
    generation: 0,
    autoProbes: 0,
    closed: false,
    busy: false,
    rendering: false,
  };
}
