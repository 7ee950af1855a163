// The view of a TV route whose screen is not built yet: a short notice and a
// way back to the home view, so the rail and Back keep working around it.

import { translate } from "../platform/i18n";
import type { TvView } from "./tv-route";

const view: TvView = {
  mount(root) {
    const box = document.createElement("div");
    box.className = "tv-pending";
    const text = document.createElement("p");
    text.className = "tv-pending-text";
    text.textContent = translate("tv.view.pending");
    const home = document.createElement("a");
    home.href = "/tv";
    home.className = "tv-button tv-focus-inset";
    home.setAttribute("data-focus-key", "pending:home");
    home.setAttribute("data-tv-autofocus", "");
    home.textContent = translate("nav.home");
    box.append(text, home);
    root.replaceChildren(box);
    return () => box.remove();
  },
};

export default view;
