// The picker's pairing form: input checks, the pairing itself with its refusal
// reasons, and the "Add TV" toggle that opens the form empty.

import { pairTvDevice, validateDeviceInput } from "../tv-cast";
import { t, type PickerPage } from "./state";

const setErr = (f: { input: HTMLInputElement; err: HTMLElement }, text: string) => {
  f.err.textContent = text;
  f.input.setAttribute("aria-invalid", text ? "true" : "false");
};

export function bindPairing(pg: PickerPage): void {
  const { p, ui } = pg;
  const { form, hostF, portF, codeF, formErr, pairBtn, toggle } = ui;
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    for (const f of [hostF, portF, codeF]) setErr(f, "");
    formErr.textContent = "";
    const v = validateDeviceInput({ host: hostF.input.value, port: portF.input.value, code: codeF.input.value });
    if (!v.ok) {
      const [f, key] = v.reason === "host" ? [hostF, "cast.pair.badHost"] : v.reason === "port" ? [portF, "cast.pair.badPort"] : [codeF, "cast.pair.badCodeFormat"];
      setErr(f, t(key));
      f.input.focus();
      return;
    }
    pairBtn.disabled = true;
    pairBtn.dataset.loading = "";
    try {
      const device = await pairTvDevice({ host: v.host, port: v.port, code: v.code, hosts: p.chosen?.hosts, id: p.chosen?.id });
      if (!p.done) pg.hooks.finish(device);
    } catch (err) {
      if (p.done) return;
      pairBtn.disabled = false;
      delete pairBtn.dataset.loading;
      const reason = err instanceof Error ? err.message : "";
      formErr.textContent = t(reason === "badCode" ? "cast.pair.badCode" : reason === "rateLimited" ? "cast.pair.rateLimited" : reason === "busy" ? "cast.pair.busy" : "cast.pair.unreachable");
    }
  });
  toggle.addEventListener("click", () => {
    p.chosen = null;
    form.hidden = !form.hidden;
    if (!form.hidden) hostF.input.focus();
  });
}
