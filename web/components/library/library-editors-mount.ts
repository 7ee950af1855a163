// Mounts the library editors into the settings page's cards by their ids
// (`card-hub-strips`, `card-favorites`, `card-categories`,
// `card-channel-overrides`), inside the card's island body when it has one.
// A card that is absent is skipped; importing the module mounts.

import { mount, type Component } from "svelte";
import ChannelOverridesEditor from "./ChannelOverridesEditor.svelte";
import FavoritesReorder from "./FavoritesReorder.svelte";
import HiddenCategoriesEditor from "./HiddenCategoriesEditor.svelte";
import HubStripsEditor from "./HubStripsEditor.svelte";

export const LIBRARY_EDITOR_SLOTS: ReadonlyArray<[string, Component]> = [
  ["card-hub-strips", HubStripsEditor as Component],
  ["card-favorites", FavoritesReorder as Component],
  ["card-categories", HiddenCategoriesEditor as Component],
  ["card-channel-overrides", ChannelOverridesEditor as Component],
];

/** Mounts every editor whose card is on the page; returns the ids it mounted. */
export function mountLibraryEditors(root: Document = document): string[] {
  const done: string[] = [];
  for (const [id, editor] of LIBRARY_EDITOR_SLOTS) {
    const card = root.getElementById(id);
    if (!card) continue;
    const target = card.querySelector<HTMLElement>("[data-island-body]") ?? card;
    if (target.dataset.libraryEditor) continue;
    target.dataset.libraryEditor = id;
    mount(editor, { target });
    done.push(id);
  }
  return done;
}

if (typeof document !== "undefined") {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", () => mountLibraryEditors(), { once: true });
  else mountLibraryEditors();
}
