// French interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const fr: LocaleDictionary = {
  _meta: { name: "French", nativeName: "Français", code: "fr" },
};

export default fr;
