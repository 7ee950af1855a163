// Urdu interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const ur: LocaleDictionary = {
  _meta: { name: "Urdu", nativeName: "اردو", code: "ur" },
};

export default ur;
