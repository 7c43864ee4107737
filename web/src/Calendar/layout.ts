/** Placing timed occurrences on the hours of a day and side by side where they overlap. */

export interface Placed<T> {
  item: T;
  /** Minutes after local midnight. */
  start: number;
  end: number;
  column: number;
  columns: number;
}

const DAY_MINUTES = 1440;
/** A block counts as at least this long when deciding overlaps. */
const MIN_LAYOUT_MINUTES = 20;

/** Minutes of one day (local midnight `day`) that an occurrence covers, or null when it is all-day or outside the day. */
export function placeInDay(o: { starts_at: string; ends_at: string; all_day: boolean }, day: Date): { start: number; end: number } | null {
  if (o.all_day) return null;
  const dayStart = new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime();
  const dayEnd = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
  const s = Date.parse(o.starts_at);
  let e = Date.parse(o.ends_at);
  if (!(e > s)) e = s + 60 * 60_000;
  if (e <= dayStart || s >= dayEnd) return null;
  const start = Math.max(0, Math.round((Math.max(s, dayStart) - dayStart) / 60_000));
  const end = Math.min(DAY_MINUTES, Math.max(start + 1, Math.round((Math.min(e, dayEnd) - dayStart) / 60_000)));
  return { start: Math.min(start, DAY_MINUTES - 1), end };
}

/** Gives each block a column and its cluster's column count. */
export function layoutColumns<T>(blocks: { item: T; start: number; end: number }[]): Placed<T>[] {
  const sorted = [...blocks].sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start));
  const out: Placed<T>[] = [];
  let cluster: Placed<T>[] = [];
  let columnEnds: number[] = [];
  let furthest = -1;
  const close = () => {
    for (const p of cluster) p.columns = columnEnds.length;
    cluster = [];
    columnEnds = [];
  };
  for (const b of sorted) {
    const end = Math.max(b.end, b.start + MIN_LAYOUT_MINUTES);
    if (cluster.length && b.start >= furthest) close();
    let column = columnEnds.findIndex((last) => last <= b.start);
    if (column < 0) {
      column = columnEnds.length;
      columnEnds.push(end);
    } else {
      columnEnds[column] = end;
    }
    furthest = cluster.length ? Math.max(furthest, end) : end;
    const placed: Placed<T> = { item: b.item, start: b.start, end: b.end, column, columns: 1 };
    cluster.push(placed);
    out.push(placed);
  }
  close();
  return out;
}

/** Minutes of a drop at a height in a column of the hours: 15-minute steps within the day. */
export function dropMinutes(y: number, hourHeight: number): number {
  return Math.min(1425, Math.max(0, Math.round((y / hourHeight) * 4) * 15));
}

/** Minutes of a click at a height: the half hour it falls in. */
export function clickMinutes(y: number, hourHeight: number): number {
  return Math.min(1410, Math.max(0, Math.floor((y / hourHeight) * 2) * 30));
}
