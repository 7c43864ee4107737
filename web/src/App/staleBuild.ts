/**
 * After an update the page may still run the previous build, whose lazily
 * loaded script files are gone. Such a failure is recognised by its text and
 * answered by one fresh reload per window session.
 */

export const STALE_RELOAD_KEY = "varnoke.staleBuildReloaded";

const CHUNK_ERROR =
  /failed to fetch dynamically imported module|error loading dynamically imported module|importing a module script failed|dynamic(ally)? import|chunkloaderror|expected a javascript(-or-wasm)? module/i;

/** True when the error is a script file of the page that could not be loaded. */
export function isChunkLoadError(error: unknown): boolean {
  const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return CHUNK_ERROR.test(text);
}

/** Whether this window session already reloaded itself for a missing script file. */
export function staleReloadDone(storage: Pick<Storage, "getItem"> | null = sessionStore()): boolean {
  try {
    return storage?.getItem(STALE_RELOAD_KEY) === "1";
  } catch {
    return false;
  }
}

function sessionStore(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** Marks the session, drops the page's caches and service-worker copy, and reloads. */
export async function reloadFresh(): Promise<void> {
  try {
    sessionStore()?.setItem(STALE_RELOAD_KEY, "1");
  } catch {
    // No session storage: the reload still happens.
  }
  try {
    if (typeof caches !== "undefined") {
      const names = await caches.keys();
      await Promise.all(names.filter((n) => n.startsWith("varnoke-")).map((n) => caches.delete(n)));
    }
  } catch {
    // Caches are optional.
  }
  try {
    const reg = await navigator.serviceWorker?.getRegistration();
    await reg?.update();
  } catch {
    // No service worker.
  }
  location.reload();
}
