/** A thin rounded progress track; `value` is a percentage, clamped to 0–100. */
import { classNames } from "./helpers";

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function ProgressBar({ value, className }: { value: number; className?: string }) {
  const pct = clampPercent(value);
  return (
    <div
      className={classNames("h-1.5 w-full overflow-hidden rounded-full bg-surface-sunken", className)}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
    >
      <div className="h-full rounded-full bg-brand-500 transition-[width] duration-300" style={{ width: `${pct}%` }} />
    </div>
  );
}
