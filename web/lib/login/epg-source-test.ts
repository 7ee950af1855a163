// A guide source check for the sign-in form while the guide data layer is not
// in the build: downloads one XMLTV address through the provider fetch layer
// (gzip undone when the body is compressed) and counts its programmes and
// channels. Answers {ok: false, error} instead of throwing for a bad source.

import { providerFetch } from "../provider/provider-fetch";

export type EpgSourceTestResult = { ok: true; count: number; channels: number } | { ok: false; error: string };

async function gunzip(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function testEpgSource(url: string, options: { signal?: AbortSignal } = {}): Promise<EpgSourceTestResult> {
  if (!url.trim()) return { ok: false, error: "Empty URL" };
  try {
    const res = await providerFetch(url, { logKind: "epg", signal: options.signal });
    if (!res.ok) return { ok: false, error: `HTTP ${res.status} ${res.statusText}`.trim() };
    let bytes: Uint8Array = new Uint8Array(await res.arrayBuffer());
    if (bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = await gunzip(bytes);
    const text = new TextDecoder("utf-8").decode(bytes);
    if (!/<tv[\s>]/.test(text.slice(0, 65536))) return { ok: false, error: "not an XMLTV guide" };
    return { ok: true, count: text.match(/<programme[\s>]/g)?.length ?? 0, channels: text.match(/<channel[\s>]/g)?.length ?? 0 };
  } catch (e) {
    return { ok: false, error: (e instanceof Error && e.message) || "Unknown error" };
  }
}
