// German interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const de: LocaleDictionary = {
  _meta: { name: "German", nativeName: "Deutsch", code: "de" },
};

export default de;
