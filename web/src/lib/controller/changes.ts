/**
 * Change events: what the controller announces after stored data changed,
 * and what a screen's loader says it reads. Both are lists of scope keys,
 * from the widest part to the narrowest:
 *
 * - `["accounts"]`: the list of accounts and their records;
 * - `["account", id]`: one account's folder list and counts;
 * - `["folder", account, path]`: the messages of one folder;
 * - `["message", id]`: one message (its flags, tags, body, reminder);
 * - `["sync", id]`: one account's sync state;
 * - `["outbox", account]`: one account's outbox;
 * - `["settings", key]`: one stored setting;
 * - `["contacts"]`: the address book (people and groups).
 *
 * A shorter key covers every longer one that starts with it: a loader of
 * `["folder"]` (a search over every folder) runs again after a change of
 * any folder, one of `["folder", "a", "INBOX"]` only after a change of that
 * folder. A change with no keys is a change of everything.
 */

export type ScopeKey =
  | readonly ["accounts"]
  | readonly ["account", string?]
  | readonly ["folder", string?, string?]
  | readonly ["message", number?]
  | readonly ["sync", string?]
  | readonly ["outbox", string?]
  | readonly ["settings", string?]
  | readonly ["contacts"];

/** One announced change: the keys of everything it touched; empty for everything. */
export type Change = readonly ScopeKey[];

/** Keys for screens and operations. */
export const scope = {
  accounts: (): ScopeKey => ["accounts"],
  account: (id?: string): ScopeKey => (id === undefined ? ["account"] : ["account", id]),
  folder: (account?: string, path?: string): ScopeKey =>
    account === undefined ? ["folder"] : path === undefined ? ["folder", account] : ["folder", account, path],
  message: (id?: number): ScopeKey => (id === undefined ? ["message"] : ["message", id]),
  sync: (account?: string): ScopeKey => (account === undefined ? ["sync"] : ["sync", account]),
  outbox: (account?: string): ScopeKey => (account === undefined ? ["outbox"] : ["outbox", account]),
  settings: (key?: string): ScopeKey => (key === undefined ? ["settings"] : ["settings", key]),
  contacts: (): ScopeKey => ["contacts"],
};

/** Whether one key covers the other: equal wherever both have a part. */
export function overlaps(a: ScopeKey, b: ScopeKey): boolean {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Whether a change concerns a loader that reads `reads`. A loader that names
 * nothing reads everything; a change that names nothing changed everything.
 */
export function touches(reads: readonly ScopeKey[] | undefined, change: Change | undefined): boolean {
  if (!reads || !change || change.length === 0) return true;
  return change.some((c) => reads.some((r) => overlaps(r, c)));
}

/** The keys a change of messages touches: each message, its folder and its account's counts. */
export function messageKeys(rows: readonly { id: number; account: string; folder: string }[], alsoFolders: readonly { account: string; folder: string }[] = []): ScopeKey[] {
  const keys = new Map<string, ScopeKey>();
  const add = (key: ScopeKey) => keys.set(JSON.stringify(key), key);
  for (const r of rows) add(scope.message(r.id));
  for (const r of [...rows, ...alsoFolders]) {
    add(scope.folder(r.account, r.folder));
    add(scope.account(r.account));
  }
  return [...keys.values()];
}

/** Called with each change; a call without one (as a stand-in may make) means everything changed. */
export type ChangeListener = (change?: Change) => void;

/** The listeners of change events, and a count of the changes announced. */
export class ChangeHub {
  /** Raised by one for every change announced. */
  version = 0;
  private readonly listeners = new Set<ChangeListener>();

  /** Calls the listener on every change; returns the unsubscribe function. */
  subscribe(listener: ChangeListener): () => void {
    // A wrapper per subscription, so the same function subscribed twice is called twice.
    const entry: ChangeListener = (change) => listener(change);
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  }

  /** Announces a change of `keys` (nothing named: everything) to every listener, in order of subscription. */
  emit(keys: Change = []): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener(keys);
  }
}
