// Italian interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const it: LocaleDictionary = {
  _meta: { name: "Italian", nativeName: "Italiano", code: "it" },
};

export default it;
