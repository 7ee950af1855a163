// The catalogue functions the live TV page uses, from the data layer's modules.
export { applyChannelOverrides } from "../data/preferences";
export { sortCategories, sortChannels } from "../platform/channel-sort";
export type { ChannelRecord } from "../data/tmdb-backfill";
