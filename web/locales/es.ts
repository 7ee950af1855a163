// Spanish interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const es: LocaleDictionary = {
  _meta: { name: "Spanish", nativeName: "Español", code: "es" },
};

export default es;
