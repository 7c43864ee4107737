/**
 * The device calendar: the user's own events and the calendars subscribed
 * or imported, kept in the page's IndexedDB on this computer only. Without
 * IndexedDB, or when the database cannot be opened, the store keeps them in
 * memory for the page's life and says so (`inMemory`), so the calendar can
 * tell the user that they will not be kept. Once the database is open, a
 * failed read or write fails towards its caller: nothing is put aside in
 * memory where the next reload would silently lose it.
 */

export interface DeviceEvent {
  id: string;
  title: string;
  /** `yyyy-MM-dd` (all-day) or `yyyy-MM-ddTHH:mm` local wall-clock time in `tz`. */
  start: string;
  end: string;
  allDay: boolean;
  tz: string;
  location: string | null;
  notes: string | null;
  rrule: string | null;
  /** Minutes before the start; null: no reminder. */
  reminder: number | null;
  /** ISO 8601 UTC time of the last save; set by the store. */
  updated: string;
  /** Starts left out of the repetition, as ISO 8601 UTC instants (all-day: the date at midnight UTC). */
  exdates?: string[];
  /** For an event taken from an invitation: the organiser's address, whose later messages alone may change it. */
  organizer?: string | null;
  /** For an event taken from an invitation: the SEQUENCE it was last changed by. */
  sequence?: number;
}

export interface CalendarSource {
  id: string;
  name: string;
  colour: string;
  url: string | null;
  enabled: boolean;
  ics: string | null;
  fetchedAt: string | null;
  error: string | null;
}

export interface DeviceCalendarStore {
  events(): Promise<DeviceEvent[]>;
  sources(): Promise<CalendarSource[]>;
  saveEvent(event: DeviceEvent): Promise<void>;
  deleteEvent(id: string): Promise<void>;
  saveSource(source: CalendarSource): Promise<void>;
  deleteSource(id: string): Promise<void>;
  subscribe(listener: () => void): () => void;
  /** True once the store knows it keeps records in memory only (no IndexedDB, or it could not be opened). */
  readonly inMemory: boolean;
}

type StoreName = "events" | "sources";

export const DATABASE_NAME = "varnoke-calendar";
const STORES: StoreName[] = ["events", "sources"];

interface Backend {
  all<T>(store: StoreName): Promise<T[]>;
  put(store: StoreName, record: { id: string }): Promise<void>;
  remove(store: StoreName, id: string): Promise<void>;
}

function memoryBackend(): Backend {
  const maps: Record<StoreName, Map<string, unknown>> = { events: new Map(), sources: new Map() };
  return {
    all: async <T>(store: StoreName) => [...maps[store].values()].map((r) => structuredClone(r) as T),
    put: async (store, record) => {
      maps[store].set(record.id, structuredClone(record));
    },
    remove: async (store, id) => {
      maps[store].delete(id);
    },
  };
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("The calendar database refused the request."));
  });
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(DATABASE_NAME, 1);
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)));
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const name of STORES) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("The calendar database could not be opened."));
    request.onblocked = () => reject(new Error("The calendar database is held by another window."));
  });
}

/**
 * IndexedDB, opened on the first operation. A failed open switches every
 * later operation to the memory backend for the rest of the page's life.
 */
function indexedBackend(factory: IDBFactory, onMemory: () => void): Backend {
  let opening: Promise<IDBDatabase | null> | null = null;
  const memory = memoryBackend();
  const db = () =>
    (opening ??= openDatabase(factory).catch(() => {
      onMemory();
      return null;
    }));
  const run = async <T>(store: StoreName, mode: IDBTransactionMode, work: (s: IDBObjectStore) => IDBRequest<T>) => {
    const open = await db();
    if (!open) return null;
    const tx = open.transaction(store, mode);
    const committed = new Promise<void>((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error("The calendar could not be saved."));
      tx.onabort = () => reject(tx.error ?? new Error("The calendar could not be saved."));
    });
    committed.catch(() => undefined);
    const result = await requestResult(work(tx.objectStore(store)));
    if (mode === "readwrite") await committed;
    return { result };
  };
  return {
    async all<T>(store: StoreName) {
      const done = await run(store, "readonly", (s) => s.getAll() as IDBRequest<T[]>);
      return done ? done.result : memory.all<T>(store);
    },
    async put(store, record) {
      const done = await run(store, "readwrite", (s) => s.put(record));
      if (!done) await memory.put(store, record);
    },
    async remove(store, id) {
      const done = await run(store, "readwrite", (s) => s.delete(id));
      if (!done) await memory.remove(store, id);
    },
  };
}

/** A store over the given IndexedDB facility (null: memory only). Pages use `deviceCalendar`. */
export function makeDeviceCalendar(factory: IDBFactory | null | undefined): DeviceCalendarStore {
  let inMemory = !factory;
  const backend = factory ? indexedBackend(factory, () => (inMemory = true)) : memoryBackend();
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const listener of [...listeners]) listener();
  };
  const write = async (work: Promise<void>) => {
    await work;
    changed();
  };
  return {
    get inMemory() {
      return inMemory;
    },
    events: () => backend.all<DeviceEvent>("events"),
    sources: () => backend.all<CalendarSource>("sources"),
    saveEvent: (event) => {
      const stamped: DeviceEvent = { ...event, updated: new Date().toISOString() };
      return write(backend.put("events", stamped));
    },
    deleteEvent: (id) => write(backend.remove("events", id)),
    saveSource: (source) => write(backend.put("sources", source)),
    deleteSource: (id) => write(backend.remove("sources", id)),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

let shared: DeviceCalendarStore | null = null;

/** The page's one device calendar store. */
export function deviceCalendar(): DeviceCalendarStore {
  return (shared ??= makeDeviceCalendar(typeof indexedDB === "undefined" ? null : indexedDB));
}

function randomBase36(count: number): string {
  let out = "";
  for (let i = 0; i < count; i++) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

/** A fresh id: a random UUID, or the time and random base-36 digits where the page has no UUID source. */
export function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${randomBase36(12)}`;
}
