// Page modules that other parts of the program provide and that may not be in
// this build yet (the guide data layer, the stream probe). A caller asks for one
// by name and gets null when the build has none, so it can take its fallback
// instead of failing to load.

const modules = import.meta.glob(["../data/epg-data.ts", "../provider/stream-diagnostic.ts", "../player/quality-badge.ts", "../cast/cast-sender.ts"]);

export async function loadOptionalModule<T>(name: "epg-data" | "stream-diagnostic" | "quality-badge" | "cast-sender"): Promise<T | null> {
  const load = Object.entries(modules).find(([file]) => file.endsWith(`/${name}.ts`))?.[1];
  if (!load) return null;
  try {
    return (await load()) as T;
  } catch {
    return null;
  }
}
