// The system keyring may have to be created or unlocked before a password can
// be read or stored, and it asks the user in a window of its own. The host
// says when a credential call has waited on that for a while and when it
// ended; meanwhile the page says where the question is, and a prompt that
// was dismissed is reported, since nothing was read or stored.
import { listen } from "../platform/host";
import { translate } from "../platform/i18n";
import { toastError, toastWarn, type DismissToast } from "../kit/toast";

export const KEYRING_WAITING_EVENT = "xt:credentials-waiting";

let dismiss: DismissToast | null = null;

function onKeyringWait(payload: unknown): void {
  const p = (payload ?? {}) as { waiting?: unknown; failed?: unknown };
  if (p.waiting === true) {
    dismiss ??= toastWarn(translate("common.keyringAsking"), { duration: 0 });
    return;
  }
  dismiss?.();
  dismiss = null;
  if (p.failed === true) toastError(translate("common.keyringRefused"), { duration: 8000 });
}

export function initKeyringNotice(): Promise<unknown> {
  return listen(KEYRING_WAITING_EVENT, (e) => onKeyringWait(e.payload));
}
