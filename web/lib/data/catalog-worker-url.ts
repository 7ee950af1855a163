// Starts the catalogue worker, a module worker the build emits beside the
// page scripts (served from the embedded assets).

export function createCatalogWorker(): Worker {
  return new Worker(new URL("./catalog-worker.ts", import.meta.url), { type: "module", name: "xt-catalog" });
}
