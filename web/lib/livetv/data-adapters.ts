// The catalogue functions the live TV page uses, from the data layer's modules.
export { applyChannelOverrides } from "../preferences";
export { sortCategories, sortChannels } from "../channel-sort";
export type { ChannelRecord } from "../tmdb-backfill";
