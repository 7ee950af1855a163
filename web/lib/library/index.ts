// library/: the library lists (favourites, watchlist, recently added) and the
// logic of the library editors. A screen: imports shell/ and the layers, never
// another screen.
export {};
