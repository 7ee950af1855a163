// docs/: the documentation page (/docs). A screen: imports shell/ and the
// layers, never another screen.
export {};
