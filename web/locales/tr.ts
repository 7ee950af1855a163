// Turkish interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const tr: LocaleDictionary = {
  _meta: { name: "Turkish", nativeName: "Türkçe", code: "tr" },
};

export default tr;
