// tv/: the ten-foot views under /tv: the TV shell and route table (router),
// the views' routing kit (tv-route), each view (home, live, films, series,
// details, search, downloads, plans, settings, sign-in), TV playback, cards,
// rails and the focus glide. A screen: imports shell/ and the layers, never
// another screen.
export {};
