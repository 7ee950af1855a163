// The provider data layer exposed on the built start page as window.xtProvider,
// so the e2e tests and the benchmark can drive it inside the real program.
// Bundled as one classic script and injected by e2e/provider-access.test.mjs
// and bench/provider_cache.mjs.
import * as accountInfo from "../lib/data/account-info";
import * as cache from "../lib/data/cache";
import * as connectionTest from "../lib/provider/connection-test";
import * as creds from "../lib/data/creds";
import * as i18n from "../lib/platform/i18n";
import * as netLog from "../lib/provider/net-log";
import * as providerError from "../lib/provider/provider-error";
import * as providerFetch from "../lib/provider/provider-fetch";
import * as xtreamApi from "../lib/data/xtream-api";

declare global {
  interface Window {
    xtProvider?: Record<string, unknown>;
  }
}

window.xtProvider = {
  ...accountInfo,
  ...cache,
  ...connectionTest,
  ...creds,
  ...i18n,
  ...netLog,
  ...providerError,
  ...providerFetch,
  ...xtreamApi,
};
