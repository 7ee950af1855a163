// The page side of mpv and VLC: command lines, launching through the native
// launcher, discovery, probing, stopping and exit events.
import { getPlayerExtraArgs, getPlayerPath, getPlayerReuseInstance, getUserAgent } from "../../platform/app-settings";
import type { UnlistenFn } from "../../platform/host";
import { logger } from "../../platform/log";
import { externalPlayersSupported, isMacOS } from "./env";

export type ExternalKind = "mpv" | "vlc";
export type LaunchErrorCode = "NOT_FOUND" | "PERMISSION" | "TIMEOUT" | "OTHER";

export class PlayerNotConfiguredError extends Error {
  kind: string;
  constructor(kind: string) {
    super(`No path configured for ${kind}`);
    this.name = "PlayerNotConfiguredError";
    this.kind = kind;
  }
}

export class PlayerLaunchError extends Error {
  code: LaunchErrorCode;
  kind: string;
  path: string;
  constructor(message: string, code: LaunchErrorCode, kind: string, path: string) {
    super(message);
    this.name = "PlayerLaunchError";
    this.code = code;
    this.kind = kind;
    this.path = path;
  }
}

// The lead of the native launcher's refusal of an argument the player may not take.
const ARGUMENT_REFUSED = "PERMISSION:argument not allowed: ";

/** Why the native launcher refused an argument of the launch (its own words), or null for any other failure. */
export function refusedArgument(error: PlayerLaunchError): string | null {
  return error.message.startsWith(ARGUMENT_REFUSED) ? error.message.slice(ARGUMENT_REFUSED.length) : null;
}

export function launchErrorFromBackend(error: unknown, kind: string, path: string): PlayerLaunchError {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  const code: LaunchErrorCode = text.startsWith("NOT_FOUND") ? "NOT_FOUND" : text.startsWith("PERMISSION") ? "PERMISSION" : text.startsWith("TIMEOUT") ? "TIMEOUT" : "OTHER";
  return new PlayerLaunchError(text, code, kind, path);
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
let invokeLoad: Promise<Invoke | null> | null = null;

/** The command bridge's invoke, loaded once per page; null where external players are unsupported. */
export function loadHostInvoke(): Promise<Invoke | null> {
  if (!externalPlayersSupported) return Promise.resolve(null);
  invokeLoad ??= import("../../platform/host").then(
    (m) => m.invoke as Invoke,
    (e) => {
      logger.warn("[xt:player] host invoke unavailable:", e);
      return null;
    },
  );
  return invokeLoad;
}

const bridgeUnavailable = (kind: string, path: string) =>
  new PlayerLaunchError("OTHER:the host's command bridge is unavailable", "OTHER", kind, path);

export interface ExternalArgsInput {
  src: string;
  userAgent?: string | null;
  referer?: string | null;
  resumeSeconds?: number | null;
  resumeMinSeconds?: number;
  extraArgs?: string[];
}

const startArg = (resume: number | null | undefined, min: number) =>
  typeof resume === "number" && Number.isFinite(resume) && resume > min ? Math.floor(resume) : null;

export function buildMpvArgs(o: ExternalArgsInput): string[] {
  const args = ["--force-window=immediate", "--no-terminal"];
  if (o.userAgent) args.push(`--user-agent=${o.userAgent}`);
  if (o.referer) args.push(`--referrer=${o.referer}`);
  if (/^rtsp:\/\//i.test(o.src)) args.push("--demuxer-lavf-o=rtsp_transport=udp+tcp");
  const start = startArg(o.resumeSeconds, o.resumeMinSeconds ?? 5);
  if (start !== null) args.push(`--start=${start}`);
  for (const a of o.extraArgs ?? []) if (a.trim()) args.push(a);
  args.push(o.src);
  return args;
}

export function buildVlcArgs(o: ExternalArgsInput): string[] {
  const args = isMacOS ? ["--no-fullscreen", "--play-and-exit"] : ["--no-qt-minimal-view", "--no-fullscreen", "--no-qt-error-dialogs", "--play-and-exit"];
  if (o.userAgent) args.push(`--http-user-agent=${o.userAgent}`);
  if (o.referer) args.push(`--http-referrer=${o.referer}`);
  const start = startArg(o.resumeSeconds, o.resumeMinSeconds ?? 5);
  if (start !== null) args.push(`--start-time=${start}`);
  for (const a of o.extraArgs ?? []) if (a.trim()) args.push(a);
  args.push(o.src);
  return args;
}

export interface ExternalLauncher {
  kind: ExternalKind;
  path: string;
  launch(url: string, options?: { userAgent?: string | null; referer?: string | null; resumeSeconds?: number | null }): Promise<{ pid: number; reused: boolean }>;
}

export function createExternalLauncher(kind: ExternalKind): ExternalLauncher {
  const path = getPlayerPath(kind);
  return {
    kind,
    path,
    async launch(url, options = {}) {
      if (!path) throw new PlayerNotConfiguredError(kind);
      // A playlist entry that is no absolute URL (or reads as an option) would
      // reach the player as a command-line switch.
      if (!isLaunchableUrl(url)) throw new PlayerLaunchError("OTHER:the stream address is not an absolute URL", "OTHER", kind, path);
      const invoke = await loadHostInvoke();
      if (!invoke) throw bridgeUnavailable(kind, path);
      const input = { src: url, userAgent: options.userAgent || getUserAgent(), referer: options.referer ?? null, resumeSeconds: options.resumeSeconds ?? null, extraArgs: getPlayerExtraArgs(kind) };
      const args = kind === "mpv" ? buildMpvArgs(input) : buildVlcArgs(input);
      try {
        const r = await invoke<{ pid?: number; reused?: boolean }>("launch_external_player", {
          path,
          args,
          mode: "launch",
          reuse: { kind, enabled: getPlayerReuseInstance(kind), url },
        });
        return { pid: Number(r?.pid) || 0, reused: !!r?.reused };
      } catch (e) {
        throw launchErrorFromBackend(e, kind, path);
      }
    },
  };
}

/** An absolute URL with a scheme that cannot be read as a command-line option. */
export function isLaunchableUrl(url: string): boolean {
  if (typeof url !== "string" || !url || url.startsWith("-")) return false;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) return false;
  try {
    new URL(url);
    return true;
  } catch {
    return false;
  }
}

export async function discoverExternalPlayers(): Promise<{ mpv: string[]; vlc: string[] }> {
  const invoke = await loadHostInvoke();
  if (!invoke) return { mpv: [], vlc: [] };
  try {
    const r = await invoke<{ mpv?: unknown; vlc?: unknown }>("discover_external_players", {});
    const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    return { mpv: list(r?.mpv), vlc: list(r?.vlc) };
  } catch (e) {
    logger.warn("[xt:player] discover_external_players failed:", e);
    return { mpv: [], vlc: [] };
  }
}

export type ProbeResult = { ok: true; version: string } | { ok: false; error: PlayerLaunchError };

export async function probeExternalPlayer(kind: ExternalKind, path: string): Promise<ProbeResult> {
  if (!path) return { ok: false, error: new PlayerLaunchError("NOT_FOUND:empty path", "NOT_FOUND", kind, "") };
  const invoke = await loadHostInvoke();
  if (!invoke) return { ok: false, error: bridgeUnavailable(kind, path) };
  try {
    const r = await invoke<{ version?: unknown }>("launch_external_player", { path, args: [], mode: kind === "vlc" ? "exists" : "detect" });
    return { ok: true, version: typeof r?.version === "string" ? r.version.trim() : "" };
  } catch (e) {
    return { ok: false, error: launchErrorFromBackend(e, kind, path) };
  }
}

export async function stopExternalPlayer(kind: ExternalKind): Promise<boolean> {
  const invoke = await loadHostInvoke();
  if (!invoke) return false;
  try {
    return (await invoke<unknown>("stop_external_player", { kind })) === true;
  } catch (e) {
    logger.warn("[xt:player] stop_external_player failed:", e);
    return false;
  }
}

/** Calls back with the kind of every external player that exits; the returned function unsubscribes. */
export function onExternalPlayerExited(callback: (kind: string) => void): () => void {
  if (!externalPlayersSupported) return () => {};
  let unlisten: UnlistenFn | null = null;
  let cancelled = false;
  const drop = (fn: UnlistenFn) => {
    try {
      fn();
    } catch (e) {
      logger.warn("[xt:player] unlisten failed:", e);
    }
  };
  import("../../platform/host")
    .then((m) =>
      m.listen<{ kind?: unknown }>("xt:external-player-exited", (e) => {
        const kind = (e?.payload as { kind?: unknown } | null)?.kind;
        if (typeof kind === "string" && kind) callback(kind);
      }),
    )
    .then(
      (fn) => {
        if (cancelled) drop(fn);
        else unlisten = fn;
      },
      (e) => logger.warn("[xt:player] failed to subscribe to external-player-exit events:", e),
    );
  return () => {
    cancelled = true;
    const fn = unlisten;
    unlisten = null;
    if (fn) drop(fn);
  };
}

export type AndroidHandoffCode = "NO_BRIDGE" | "VLC_MISSING" | "NO_HANDLER" | "OTHER";

export class AndroidHandoffError extends Error {
  code: AndroidHandoffCode;
  constructor(message: string, code: AndroidHandoffCode) {
    super(message);
    this.name = "AndroidHandoffError";
    this.code = code;
  }
}

const noBridge = () => new AndroidHandoffError("AndroidIntent bridge not available", "NO_BRIDGE");

/** The mobile hand-off: the desktop program has no intent bridge. */
export function createAndroidHandoff(): { available(): boolean; launch(url: string): Promise<never> } {
  return { available: () => false, launch: async () => Promise.reject(noBridge()) };
}

export async function listAndroidVideoPlayerApps(): Promise<Array<{ packageName: string; label: string }>> {
  return [];
}

export async function openInAndroidPackage(_packageName: string, _url: string): Promise<never> {
  throw noBridge();
}
