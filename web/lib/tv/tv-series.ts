// The TV series view: the catalogue grid made for series.
import { createCatalogGridView } from "./catalog-grid";

export default createCatalogGridView("series");
