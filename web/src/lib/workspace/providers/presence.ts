/**
 * The rules of presence: statuses with their labels and colours, how several
 * presence entries of one user reduce to one, and which status the user and
 * the others show.
 */

export type PresenceStatus = "available" | "busy" | "dnd" | "away" | "offline";

export const presenceLabels: Readonly<Record<PresenceStatus, string>> = {
  available: "Available",
  busy: "Busy",
  dnd: "Do not disturb",
  away: "Away",
  offline: "Offline",
};

export const presenceColours: Readonly<Record<PresenceStatus, string>> = {
  available: "#16a34a",
  busy: "#dc2626",
  dnd: "#b91c1c",
  away: "#f59e0b",
  offline: "#94a3b8",
};

/** What one window or device announces on the presence channel. */
export interface PresenceEntry {
  status?: string;
  manual?: boolean;
  note?: string | null;
  until?: string | null;
  /** The announcing window, so a window can tell its own entry from the user's other ones. */
  window?: string;
}

export interface Reduced {
  status: string;
  note: string | null;
  until: string | null;
}

export function presenceRank(status: string | null | undefined): number {
  if (status === "dnd") return 4;
  if (status === "busy") return 3;
  if (status === "away") return 1;
  return 2;
}

/** One user's entries reduced to one: the highest-ranked among the manual ones if any, else among all. */
export function reduceEntries(entries: readonly PresenceEntry[]): Reduced | null {
  if (entries.length === 0) return null;
  const manual = entries.filter((e) => e.manual);
  const pool = manual.length ? manual : entries;
  let best = pool[0]!;
  for (const e of pool) if (presenceRank(e.status) > presenceRank(best.status)) best = e;
  return { status: best.status || "available", note: best.note ?? null, until: best.until ?? null };
}

const passed = (until: string | null | undefined, now: number) => {
  if (!until) return false;
  const at = Date.parse(until);
  return Number.isFinite(at) && at <= now;
};
const live = (until: string | null | undefined, now: number) => !until || !passed(until, now);

export interface MyStatus {
  status: string;
  note: string | null;
  until: string | null;
  automatic: boolean;
}

/**
 * The user's own status: a stored busy or do-not-disturb whose time has not
 * passed wins; otherwise the automatic one (away when idle), unless another
 * window of the user announces a higher-ranked status still in time.
 */
export function myStatus(
  stored: { status: string | null; status_text: string | null; status_until: string | null } | undefined,
  idle: boolean,
  ownEntry: Reduced | null,
  now: number,
): MyStatus {
  if (stored && (stored.status === "busy" || stored.status === "dnd") && live(stored.status_until, now)) {
    return { status: stored.status, note: stored.status_text, until: stored.status_until, automatic: false };
  }
  const automatic = idle ? "away" : "available";
  if (ownEntry && presenceRank(ownEntry.status) > presenceRank(automatic) && live(ownEntry.until, now)) {
    return { status: ownEntry.status, note: ownEntry.note, until: ownEntry.until, automatic: false };
  }
  return { status: automatic, note: stored?.status_text ?? null, until: null, automatic: true };
}

/** What the user's own entry announces. */
export function announcement(me: MyStatus, now: number): PresenceEntry {
  const entry: PresenceEntry = { status: me.status, manual: !me.automatic };
  if (me.note && !passed(me.until, now)) entry.note = me.note;
  if (!me.automatic && me.until) entry.until = me.until;
  return entry;
}

/** Another user's status: offline when not present, available once their status's time has passed. */
export function otherStatus(entry: Reduced | null | undefined, now: number): string {
  if (!entry) return "offline";
  return passed(entry.until, now) ? "available" : entry.status;
}
