// settings/: the settings page (/settings): the page script, its navigation
// and search, and one module per group of cards (including the casting cards).
// A screen: imports shell/ and the layers, never another screen.
export {};
