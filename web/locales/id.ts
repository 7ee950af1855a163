// Indonesian interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const id: LocaleDictionary = {
  _meta: { name: "Indonesian", nativeName: "Bahasa Indonesia", code: "id" },
};

export default id;
