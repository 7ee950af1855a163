// cast/: playing on a TV receiver: the sender and its receiver protocol
// (tv-cast), Play on TV as the user starts it (tv-cast-play), the device
// dialog, the remote and its picker, previous/next, the state feed, the cast
// pill, and LAN discovery of receivers. Imports platform/ to player/.
export {};
