// The TV catalogue grid of films (/tv/movies) or series (/tv/series): a title
// with a count line, a filter row (category, sort, hide watched, search) and a
// poster grid that keeps only the rows around the focus in the document and
// reuses cards by entry key. The filter state lasts for the browser session
// per playlist and kind.

import type { TvView } from "./tv-route";
import { mountGrid, prepaintGrid, releaseGridPrepaint } from "./grid/index";
import { KINDS, type GridKind } from "./grid/model";
import type { GridViewMemo } from "./grid/state";

export { createFilterBar, openFilterOptions } from "./grid/filter-bar";
export {
  cardSignature,
  findOutward,
  GRID_STATE_PREFIX,
  gridColumns,
  gridKeyTarget,
  parseTvGridState,
  SORTS,
  type GridKind,
  type TvGridState,
} from "./grid/model";
export { createVirtualGrid, type GridSource, type VirtualGrid } from "./grid/virtual-grid";

export function createCatalogGridView(kind: GridKind): TvView {
  const f: GridViewMemo = { kind, cfg: KINDS[kind], railId: `tv-${kind}-grid`, lastPlaylist: null, prepainted: null };
  return {
    prepaint: (root) => prepaintGrid(f, root),
    releasePrepaint: () => releaseGridPrepaint(f),
    mount: (root) => mountGrid(f, root),
  };
}
