// shell/: the desktop shell every page starts (start-up, sidebar, window
// chrome, compositing, updates, what's new, the boot scripts), and the dialogs
// and menus several pages open (poster and hub menus, entry cards, the category
// picker, add-to-playlist dialogs, playlist rows, the diagnostics archive).
// Imports every layer below; no screen.
export {};
