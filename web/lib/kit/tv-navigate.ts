// Client-side navigation of the TV shells: the client runtime's own navigate
// (the module behind "astro:transitions/client", reached by its package path
// so page-module tests can load it too).
export { navigate } from "astro/virtual-modules/transitions-router.js";
