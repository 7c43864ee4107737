/** The drawer's width rules and the local-storage keys that keep them. */
import { localStore } from "../lib/workspace/localStore";

export const WIDE_KEY = "varnoke.taskWide";
export const WIDTH_KEY = "varnoke.taskWidth";
export const NARROW_MAX = 820;
export const WIDE_MAX = 1400;
export const MIN_KEPT = 420;

/** The panel's width for the window: a kept width, else the narrow or wide default, never wider than the window. */
export function panelWidth(windowWidth: number, wide: boolean, kept: number | null): number {
  if (kept != null) return Math.max(Math.min(kept, windowWidth - 40), Math.min(MIN_KEPT, windowWidth));
  const max = wide ? Math.min(WIDE_MAX, windowWidth * 0.96) : NARROW_MAX;
  return Math.min(max, windowWidth);
}

/** A width dragged to: between 420 and the window less 40 pixels. */
export function draggedWidth(windowWidth: number, pointerX: number): number {
  const want = windowWidth - pointerX;
  return Math.round(Math.max(MIN_KEPT, Math.min(want, windowWidth - 40)));
}

/** The width kept on release, or null when it is too narrow to keep. */
export function keptWidth(width: number): number | null {
  return Number.isFinite(width) && width >= MIN_KEPT ? Math.round(width) : null;
}

export function readKeptWidth(): number | null {
  const n = Number(localStore.get(WIDTH_KEY));
  return localStore.get(WIDTH_KEY) != null && Number.isFinite(n) && n >= MIN_KEPT ? n : null;
}

export function readWide(): boolean {
  return localStore.get(WIDE_KEY) === "1";
}
