// Arabic interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const ar: LocaleDictionary = {
  _meta: { name: "Arabic", nativeName: "العربية", code: "ar" },
};

export default ar;
