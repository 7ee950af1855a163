// Glyphs of the navigation only, kept apart from the interface's shared icon set.
import { inline, tablerNodes } from "../../lib/platform/icons";
import home from "@tabler/icons/outline/home.svg?raw";
import movie from "@tabler/icons/outline/movie.svg?raw";
import stack2 from "@tabler/icons/outline/stack-2.svg?raw";
import bookmark from "@tabler/icons/outline/bookmark.svg?raw";
import calendarTime from "@tabler/icons/outline/calendar-time.svg?raw";
import settings from "@tabler/icons/outline/settings.svg?raw";
import cast from "@tabler/icons/outline/cast.svg?raw";
import sidebarCollapse from "@tabler/icons/outline/layout-sidebar-left-collapse.svg?raw";

export const NAV_HOME = inline(tablerNodes(home));
export const NAV_MOVIES = inline(tablerNodes(movie));
export const NAV_SERIES = inline(tablerNodes(stack2));
export const NAV_WATCHLIST = inline(tablerNodes(bookmark));
export const NAV_GUIDE = inline(tablerNodes(calendarTime));
export const NAV_SETTINGS = inline(tablerNodes(settings));
export const NAV_CAST = inline(tablerNodes(cast));
export const NAV_COLLAPSE = inline(tablerNodes(sidebarCollapse));
