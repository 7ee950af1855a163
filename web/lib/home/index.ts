// home/: the home page (/): its greeting and the "because you watched" strip.
// A screen: imports shell/ and the layers, never another screen.
export {};
