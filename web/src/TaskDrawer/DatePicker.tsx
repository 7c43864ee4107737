/** A date (and optionally time) picker: a trigger in words and a pop-over with a month grid and a typed date. */
import { useCallback, useEffect, useRef, useState } from "react";
import { usePopover } from "./popover";
import { addDays, format } from "date-fns";
import { dayLabel } from "../lib/ui/helpers";
import { localDay, localIso, localTime, monthGrid, readTypedDate, FIRST_YEAR, LAST_YEAR } from "./dates";

interface DatePickerProps {
  label: string;
  value: string | null;
  withTime?: boolean;
  placeholder?: string;
  disabled?: boolean;
  /** Opens the pop-over towards the left, for a trigger near the panel's right edge. */
  alignEnd?: boolean;
  onChange: (iso: string | null) => void;
}

const WEEKDAYS = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"];

export function DatePicker({ label, value, withTime, placeholder = "Set date", disabled, alignEnd, onChange }: DatePickerProps) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState(localDay(value));
  const [problem, setProblem] = useState<string | null>(null);
  const [time, setTime] = useState(localTime(value));
  const today = new Date();
  const shown = value ? new Date(value) : today;
  const [month, setMonth] = useState({ y: shown.getFullYear(), m: shown.getMonth() + 1 });
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setTyped(localDay(value));
    setTime(localTime(value));
  }, [value]);

  usePopover(open, useCallback(() => setOpen(false), []), box);

  const save = (y: number, m: number, d: number, at = time) => {
    onChange(withTime ? localIso(y, m, d, at.hour, at.minute) : localIso(y, m, d));
    setProblem(null);
  };
  const saveTyped = () => {
    if (typed.trim() === "") return;
    const got = readTypedDate(typed);
    if (!got.ok) {
      setProblem(got.message);
      return;
    }
    save(got.date.y, got.date.m, got.date.d);
  };
  const shortcut = (days: number) => {
    const t = addDays(new Date(), days);
    const at = withTime ? { hour: 17, minute: 0 } : { hour: 0, minute: 0 };
    setTime(at);
    save(t.getFullYear(), t.getMonth() + 1, t.getDate(), at);
  };
  const selected = localDay(value);
  // A changed hour or minute is saved with the date already chosen.
  const saveTime = () => {
    const got = selected ? readTypedDate(selected) : null;
    if (got?.ok && localIso(got.date.y, got.date.m, got.date.d, time.hour, time.minute) !== value) save(got.date.y, got.date.m, got.date.d);
  };

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        className="btn-ghost px-2 py-1 text-sm"
        aria-label={`${label}: ${value ? dayLabel(value) : "not set"}`}
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {value ? dayLabel(value) : <span className="text-subtle">{placeholder}</span>}
      </button>
      {open && (
        <div role="dialog" aria-label={label} className={`pop absolute top-full z-30 mt-1 w-72 max-w-[calc(100vw-16px)] p-3 text-sm ${alignEnd ? "right-0" : "left-0"}`}>
          <div className="mb-2 flex items-center justify-between">
            <button type="button" className="btn-ghost px-2 py-0.5" aria-label="Previous month" onClick={() => setMonth(({ y, m }) => (m === 1 ? { y: y - 1, m: 12 } : { y, m: m - 1 }))}>
              ‹
            </button>
            <span className="font-medium">{format(new Date(month.y, month.m - 1, 1), "MMMM yyyy")}</span>
            <button type="button" className="btn-ghost px-2 py-0.5" aria-label="Next month" onClick={() => setMonth(({ y, m }) => (m === 12 ? { y: y + 1, m: 1 } : { y, m: m + 1 }))}>
              ›
            </button>
          </div>
          <div className="grid grid-cols-7 gap-0.5 text-center" role="grid">
            {WEEKDAYS.map((w) => (
              <span key={w} className="t-micro text-muted">
                {w}
              </span>
            ))}
            {monthGrid(month.y, month.m).map((c) => {
              const key = `${c.y}-${String(c.m).padStart(2, "0")}-${String(c.d).padStart(2, "0")}`;
              return (
                <button
                  key={key}
                  type="button"
                  aria-label={key}
                  aria-pressed={key === selected}
                  className={`rounded py-1 hover:bg-surface-hover ${c.inMonth ? "" : "text-subtle"} ${key === selected ? "bg-brand-600 text-white hover:bg-brand-700" : ""}`}
                  onClick={() => save(c.y, c.m, c.d)}
                >
                  {c.d}
                </button>
              );
            })}
          </div>
          <label className="mt-2 flex flex-col gap-1">
            <span className="text-xs text-muted">Date</span>
            <input
              className="input"
              aria-label={`${label} date`}
              placeholder="yyyy-mm-dd"
              min={`${FIRST_YEAR}-01-01`}
              max={`${LAST_YEAR}-12-31`}
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onBlur={saveTyped}
              onKeyDown={(e) => e.key === "Enter" && saveTyped()}
            />
          </label>
          {problem && (
            <p role="alert" className="mt-1 text-xs text-red-600">
              {problem}
            </p>
          )}
          {withTime && (
            <div className="mt-2 flex items-center gap-1">
              <input
                type="number"
                className="input w-16"
                aria-label="Hour"
                min={0}
                max={23}
                value={time.hour}
                onChange={(e) => setTime((t) => ({ ...t, hour: Math.max(0, Math.min(23, Number(e.target.value) || 0)) }))}
                onBlur={saveTime}
              />
              :
              <input
                type="number"
                className="input w-16"
                aria-label="Minute"
                min={0}
                max={59}
                value={time.minute}
                onChange={(e) => setTime((t) => ({ ...t, minute: Math.max(0, Math.min(59, Number(e.target.value) || 0)) }))}
                onBlur={saveTime}
              />
              {[9, 12, 17].map((h) => (
                <button
                  key={h}
                  type="button"
                  className="btn-ghost px-1.5 py-0.5 text-xs"
                  onClick={() => {
                    const at = { hour: h, minute: 0 };
                    setTime(at);
                    const got = readTypedDate(typed || localDay(new Date().toISOString()));
                    if (got.ok) save(got.date.y, got.date.m, got.date.d, at);
                  }}
                >
                  {String(h).padStart(2, "0")}:00
                </button>
              ))}
            </div>
          )}
          <div className="mt-2 flex flex-wrap gap-1">
            <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => shortcut(0)}>
              Today
            </button>
            <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => shortcut(1)}>
              Tomorrow
            </button>
            <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => shortcut(7)}>
              +1 week
            </button>
            <button
              type="button"
              className="btn-ghost ml-auto px-2 py-0.5 text-xs"
              onClick={() => {
                onChange(null);
                setOpen(false);
              }}
            >
              Clear
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
