// playlist-editor/: the custom playlist editor page (/playlist-editor): its
// model and page script. A screen: imports shell/ and the layers, never
// another screen.
export {};
