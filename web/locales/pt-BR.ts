// Portuguese (Brazil) interface dictionary. Keys follow the English order; a key missing here
// shows its English text.
import type { LocaleDictionary } from "../lib/i18n";

const ptBR: LocaleDictionary = {
  _meta: { name: "Portuguese (Brazil)", nativeName: "Português (Brasil)", code: "pt-BR" },
};

export default ptBR;
