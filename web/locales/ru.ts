// Russian interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const ru: LocaleDictionary = {
  _meta: { name: "Russian", nativeName: "Русский", code: "ru" },
};

export default ru;
