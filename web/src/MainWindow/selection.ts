/** Selection helpers of the main window: conversations expanded, and what to select once messages leave. */

/** Replaces each id that heads a conversation by its members; keeps the others; drops repeats. */
export function expandIds(ids: readonly number[], groups: ReadonlyMap<number, readonly number[]>): number[] {
  const out = new Set<number>();
  for (const id of ids) for (const m of groups.get(id) ?? [id]) out.add(m);
  return [...out];
}

/**
 * The row to select once `gone` leave the list: the first after the
 * furthest of them that stays, else the nearest before it that stays, else
 * nothing.
 */
export function nextSelection(order: readonly number[], gone: readonly number[]): number | null {
  const leaving = new Set(gone);
  let at = -1;
  order.forEach((id, i) => {
    if (leaving.has(id)) at = i;
  });
  for (let i = at + 1; i < order.length; i++) if (!leaving.has(order[i]!)) return order[i]!;
  for (let i = Math.min(at, order.length) - 1; i >= 0; i--) if (!leaving.has(order[i]!)) return order[i]!;
  return null;
}
