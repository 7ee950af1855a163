// detail/: the film and series detail pages (/movies/detail, /series/detail):
// what both share (core, chrome), their playback, and each page. A screen:
// imports shell/ and the layers, never another screen.
export {};
