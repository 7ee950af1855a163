// The TV settings view (/tv/settings): one vertical list of large rows walked with
// Up and Down. Rows with a value open a choice dialog, toggles flip at once, actions
// run. Every change goes through the same setters as the desktop settings page.

import type { TvView } from "./tv-route";
import { mountSettings } from "./settings/index";
import "../../styles/tv-settings.css";

export { chooseOption } from "./settings/choice-dialog";
export { createSettingsRowList } from "./settings/row-list";
export {
  currentFontScale,
  currentTheme,
  epgOffsetOptions,
  formatUtcOffset,
  INTERFACE_SIZES,
  languageGroupingShownOn,
  type ChoiceOption,
  type SettingsRow,
  type SettingsRowKind,
} from "./settings/values";

const view: TvView = {
  mount(root) {
    return mountSettings(root);
  },
};

export default view;
