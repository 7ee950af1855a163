// Japanese interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const ja: LocaleDictionary = {
  _meta: { name: "Japanese", nativeName: "日本語", code: "ja" },
};

export default ja;
