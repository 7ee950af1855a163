// The TV films view: the catalogue grid made for films.
import { createCatalogGridView } from "./catalog-grid";

export default createCatalogGridView("vod");
