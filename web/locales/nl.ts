// Dutch interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const nl: LocaleDictionary = {
  _meta: { name: "Dutch", nativeName: "Nederlands", code: "nl" },
};

export default nl;
