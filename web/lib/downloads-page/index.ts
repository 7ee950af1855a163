// downloads-page/: the downloads page (/downloads): the page script and its
// speed sparkline. A screen: imports shell/ and the layers, never another
// screen.
export {};
