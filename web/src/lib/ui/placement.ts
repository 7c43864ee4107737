/** Where an anchored menu opens: below or beside its trigger, flipped and clamped to the window. */

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface PlacementInput {
  trigger: Rect;
  viewport: { width: number; height: number };
  width: number;
  maxHeight: number;
  align: "start" | "end";
  side: "below" | "beside";
}

export interface Placement {
  left: number;
  top: number;
  /** The menu's height limit. */
  maxHeight: number;
}

const MARGIN = 8;

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/** The fixed position and height limit of a menu for its trigger's rectangle. */
export function placeMenu({ trigger, viewport, width, maxHeight, align, side }: PlacementInput): Placement {
  const h = Math.min(maxHeight, viewport.height - 2 * MARGIN);
  const maxLeft = viewport.width - width - MARGIN;
  if (side === "beside") {
    let left = trigger.right + MARGIN;
    if (left + width > viewport.width) left = trigger.left - MARGIN - width;
    return {
      left: clamp(left, MARGIN, maxLeft),
      top: clamp(trigger.top - 40, MARGIN, viewport.height - h - MARGIN),
      maxHeight: h,
    };
  }
  const left = align === "end" ? trigger.right - width : trigger.left;
  let top = trigger.bottom + 6;
  if (top + h > viewport.height) top = Math.max(MARGIN, trigger.top - 6 - h);
  return { left: clamp(left, MARGIN, maxLeft), top, maxHeight: h };
}
