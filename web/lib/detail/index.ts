// detail/: the film and series detail pages (/movies/detail, /series/detail):
// what both share (core/, chrome), their playback (playback/), and each page
// (movie/, series/), each one module per concern around one state. A screen:
// imports shell/ and the layers, never another screen.
export {};
