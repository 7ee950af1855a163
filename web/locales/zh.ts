// Chinese (Simplified) interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const zh: LocaleDictionary = {
  _meta: { name: "Chinese (Simplified)", nativeName: "中文（简体）", code: "zh" },
};

export default zh;
