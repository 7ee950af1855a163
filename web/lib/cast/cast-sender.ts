// The cast sender as the players' "Play on TV" buttons load it (an optional
// module of the build): the castability test, the film builder and the flow.
export { buildVodCastDescriptor, isCastableSrc } from "../player/tv-cast-descriptor";
export { playOnTv } from "./tv-cast-play";
