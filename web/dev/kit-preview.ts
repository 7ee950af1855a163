// Preview of the page kit on the built start page: the window chrome, a stack of
// toasts and the confirm dialog. Bundled and injected by render-kit-preview.mjs.
import { initResizeEdges, initTitleBar } from "../lib/shell/window-chrome";
import { showToast, toastError, toastSuccess } from "../lib/kit/toast";
import { confirmDialog } from "../lib/kit/confirm-dialog";

void initTitleBar();
void initResizeEdges();
showToast({ title: "Playlist refreshed", description: "1,204 channels, 312 films", duration: 0 });
toastSuccess("Added to favourites", { duration: 0, action: { label: "Undo", onClick: () => {} } });
toastError("Could not reach the provider", { description: "Connection timed out after 20 s", duration: 0 });
void confirmDialog({ title: "Remove this playlist?", message: "Its favourites and watch history go with it.", confirmLabel: "Remove", destructive: true });
