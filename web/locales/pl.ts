// Polish interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const pl: LocaleDictionary = {
  _meta: { name: "Polish", nativeName: "Polski", code: "pl" },
};

export default pl;
