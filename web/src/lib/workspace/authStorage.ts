/**
 * The workspace sign-in's storage: the session (with its refresh token) is
 * kept in the desktop's secret store, one secret per key ("ws:" + key), never
 * in local storage. Each key is read from the store once and then served from
 * memory; writes go to memory at once and on to the store, so no request
 * waits on the store. When the store cannot be reached the sign-in lasts
 * this run only.
 */
import { NativeBridge } from "../bridge/native";

/** The calls of the secret store this storage needs. */
export interface SecretStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<unknown>;
  delete(key: string): Promise<unknown>;
}

/** The storage interface the service client's sign-in uses. */
export interface AuthStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export const AUTH_SECRET_PREFIX = "ws:";

export const nativeSecretStore: SecretStore = {
  get: (key) => NativeBridge.secretGet(key),
  set: (key, value) => NativeBridge.secretSet(key, value),
  delete: (key) => NativeBridge.secretDelete(key),
};

export function createSecretAuthStorage(store: SecretStore = nativeSecretStore): AuthStorage {
  const memory = new Map<string, string | null>();
  const loading = new Map<string, Promise<string | null>>();
  let reachable = true;
  // Writes of one key reach the store in the order they were made.
  let writes: Promise<unknown> = Promise.resolve();

  const load = (key: string): Promise<string | null> => {
    let pending = loading.get(key);
    if (!pending) {
      pending = (reachable ? store.get(AUTH_SECRET_PREFIX + key) : Promise.resolve(null)).then(
        (value) => {
          if (!memory.has(key)) memory.set(key, typeof value === "string" ? value : null);
          return memory.get(key) ?? null;
        },
        () => {
          reachable = false;
          if (!memory.has(key)) memory.set(key, null);
          return memory.get(key) ?? null;
        },
      );
      loading.set(key, pending);
    }
    return pending;
  };

  const writeThrough = (write: () => Promise<unknown>): void => {
    if (!reachable) return;
    writes = writes.then(write).catch(() => {
      // The store went away: keep the sign-in in memory for this run.
      reachable = false;
    });
  };

  return {
    async getItem(key) {
      if (memory.has(key)) return memory.get(key) ?? null;
      return load(key);
    },
    async setItem(key, value) {
      memory.set(key, value);
      loading.set(key, Promise.resolve(value));
      writeThrough(() => store.set(AUTH_SECRET_PREFIX + key, value));
    },
    async removeItem(key) {
      memory.set(key, null);
      loading.set(key, Promise.resolve(null));
      writeThrough(() => store.delete(AUTH_SECRET_PREFIX + key));
    },
  };
}
