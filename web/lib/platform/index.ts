// platform/: the ground floor of the page code. The one door to the native host
// (host), logging, interface translation, storage openers (IndexedDB, the store
// file, protected secrets), application settings, and small pure helpers (text,
// formatting, versions, codec hints, content kinds, icon glyphs). Imports
// nothing else of web/lib.
export {};
