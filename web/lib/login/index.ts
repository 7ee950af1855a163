// login/: the sign-in page (/login): the form, the page script and the guide
// source test. A screen: imports shell/ and the layers, never another screen.
export {};
