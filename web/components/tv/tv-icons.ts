// Glyphs of the TV rail (Tabler outline set).
import { inline, tablerNodes } from "../../lib/platform/icons";
import home from "@tabler/icons/outline/home.svg?raw";
import deviceTv from "@tabler/icons/outline/device-tv.svg?raw";
import movie from "@tabler/icons/outline/movie.svg?raw";
import stack2 from "@tabler/icons/outline/stack-2.svg?raw";
import search from "@tabler/icons/outline/search.svg?raw";
import download from "@tabler/icons/outline/download.svg?raw";
import shoppingCart from "@tabler/icons/outline/shopping-cart.svg?raw";
import settings from "@tabler/icons/outline/settings.svg?raw";
import cast from "@tabler/icons/outline/cast.svg?raw";

export const TV_ICON_HOME = inline(tablerNodes(home));
export const TV_ICON_LIVE = inline(tablerNodes(deviceTv));
export const TV_ICON_MOVIES = inline(tablerNodes(movie));
export const TV_ICON_SERIES = inline(tablerNodes(stack2));
export const TV_ICON_SEARCH = inline(tablerNodes(search));
export const TV_ICON_DOWNLOADS = inline(tablerNodes(download));
export const TV_ICON_PLANS = inline(tablerNodes(shoppingCart));
export const TV_ICON_SETTINGS = inline(tablerNodes(settings));
export const TV_ICON_CAST = inline(tablerNodes(cast));
