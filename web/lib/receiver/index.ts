// receiver/: the TV receiver page (/receiver): pairing screen, playback of
// cast descriptors, the get-the-app card and the screensaver. A screen: imports
// shell/ and the layers, never another screen.
export {};
