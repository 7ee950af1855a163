// guide/: the programme guide page (/epg): the page script, grid geometry, the
// now line and the channel mapping with its dialog. A screen: imports shell/
// and the layers, never another screen.
export {};
