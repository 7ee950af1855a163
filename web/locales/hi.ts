// Hindi interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const hi: LocaleDictionary = {
  _meta: { name: "Hindi", nativeName: "हिन्दी", code: "hi" },
};

export default hi;
