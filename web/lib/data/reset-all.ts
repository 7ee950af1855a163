// Reset everything: an automatic backup snapshot first, then the catalogue
// cache, page storage, cookies, the host's store file and the credential store
// items of the playlists and the TMDB key. The settings' danger zone and the TV
// settings run it.
import { saveBackupSnapshot } from "./backup-snapshot";
import { clearAll } from "./cache";
import { credentialItemNames, getEntries, type PlaylistEntry } from "./creds";
import { credentialsDelete, hasHost, storeDelete, storeKeys, storeLoad, storeSave } from "../platform/host";
import { logger } from "../platform/log";
import { secretItemName } from "../platform/secret-refs";

const TMDB_KEY_ENTRY = "xt_tmdb_key";

/** Each step runs even when an earlier one failed; `tag` names the caller in the log. */
export async function resetEverything(tag = "[settings]"): Promise<void> {
  const step = async (what: string, fn: () => Promise<unknown> | unknown, message = `reset: ${what} failed:`) => {
    try {
      await fn();
    } catch (e) {
      logger.warn(`${tag} ${message}`, e);
    }
  };
  // The playlists' credential-store items are named after their ids and fields: read them before the storage goes.
  const entries = await getEntries().catch(() => [] as PlaylistEntry[]);
  const ids = entries.map((e) => e._id);
  const fieldItems = entries.flatMap(credentialItemNames);
  await step("snapshot", saveBackupSnapshot, "reset backup snapshot failed:");
  await step("catalogue cache", clearAll);
  await step("local storage", () => localStorage.clear());
  await step("session storage", () => sessionStorage.clear());
  await step("cookies", () => {
    for (const part of document.cookie.split(";")) {
      const name = part.split("=")[0]?.trim();
      if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
    }
  });
  if (hasHost()) {
    await step("store file", async () => {
      const rid = await storeLoad(".xtream.creds.json");
      for (const k of await storeKeys(rid)) await storeDelete(rid, k);
      await storeSave(rid);
    });
    // Passwords, credential-bearing addresses and the TMDB key leave the credential store too; the backup snapshot's sealed
    // secrets stay, so "Restore last backup" still brings the passwords back.
    await step("credential store", async () => {
      for (const name of [...fieldItems, ...ids.map(secretItemName), TMDB_KEY_ENTRY]) await credentialsDelete(name).catch(() => {});
    });
  }
}
