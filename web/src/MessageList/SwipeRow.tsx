/**
 * A row that follows a two-finger horizontal swipe (wheel events whose
 * horizontal part is the larger): it slides left over a red strip with a bin,
 * springs back 180 ms after the last such event, and deletes when the swipe
 * reached 110 pixels.
 */
import { useEffect, useRef, useState, type ReactNode, type WheelEvent } from "react";
import { Trash2 } from "lucide-react";

export const SWIPE_MAX = 170;
export const SWIPE_DELETES = 110;
export const SWIPE_SETTLE_MS = 180;

export interface SwipeRowProps {
  onSwipe: () => void;
  children: ReactNode;
}

export function SwipeRow({ onSwipe, children }: SwipeRowProps) {
  const [offset, setOffset] = useState(0);
  const reached = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swiped = useRef(onSwipe);
  swiped.current = onSwipe;

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const onWheel = (e: WheelEvent) => {
    if (Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return;
    reached.current = Math.min(SWIPE_MAX, Math.max(0, reached.current + e.deltaX));
    setOffset(reached.current);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const deletes = reached.current >= SWIPE_DELETES;
      reached.current = 0;
      setOffset(0);
      if (deletes) swiped.current();
    }, SWIPE_SETTLE_MS);
  };

  return (
    <div className="relative overflow-hidden" onWheel={onWheel}>
      {offset > 0 && (
        <div
          aria-hidden="true"
          className="absolute inset-y-0 right-0 flex items-center justify-center bg-red-600 text-white"
          style={{ width: offset }}
        >
          <Trash2 size={18} />
        </div>
      )}
      <div
        className={offset > 0 ? "relative" : "relative transition-transform duration-200"}
        style={{ transform: offset > 0 ? `translateX(${-offset}px)` : undefined }}
      >
        {children}
      </div>
    </div>
  );
}
