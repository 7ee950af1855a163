// data/: what the user owns and what is built from it: playlists and
// credentials (creds), preferences, the catalogue cache and catalogues, the
// native warm-up bridge, guide data and its worker, downloads, backup and reset,
// TMDB enrichment, search and genre indexes. The only writer of IndexedDB and
// the store file; shows no interface (notices go out as events). Imports
// platform/ and provider/.
export {};
