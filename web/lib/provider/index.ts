// provider/: talking to providers and third parties, with no user state: the one
// HTTP entry point for provider traffic and its network log, error wording, the
// connection test, Xtream addresses and stream addresses, the M3U and XMLTV
// parsers, the catalogue records of Xtream answers, catch-up addresses, TMDB,
// the release notes and offers feeds.
// Imports only platform/.
export {};
