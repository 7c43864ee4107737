/** The calendar's preferences (first day of the week, clock) and the grid's stored view. */
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export interface CalendarPrefs {
  weekStartsOn: 0 | 1 | 6;
  hour12: boolean;
}

export type CalendarView = "day" | "week" | "month" | "year";

export const PREFS_KEY = "varnoke.calendar.prefs";
export const VIEW_KEY = "varnoke.calendar.view";

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // the choice holds for this page only
  }
}

/** The values the user chose; anything else in the stored JSON is ignored. */
export function storedPrefs(): Partial<CalendarPrefs> {
  let raw: unknown;
  try {
    raw = JSON.parse(read(PREFS_KEY) ?? "{}");
  } catch {
    return {};
  }
  if (!raw || typeof raw !== "object") return {};
  const r = raw as Record<string, unknown>;
  const out: Partial<CalendarPrefs> = {};
  if (r.weekStartsOn === 0 || r.weekStartsOn === 1 || r.weekStartsOn === 6) out.weekStartsOn = r.weekStartsOn;
  if (typeof r.hour12 === "boolean") out.hour12 = r.hour12;
  return out;
}

const SUNDAY = "AG AS BD BR BS BT BW BZ CA CN CO DM DO ET GT GU HK HN ID IL IN JM JP KE KH KR LA MH MM MO MT MX MZ NI NP PA PE PH PK PR PT PY SA SG SV TH TT TW UM US VE VI WS YE ZA ZW".split(" ");
const SATURDAY = "AE AF BH DJ DZ EG IQ IR JO KW LY OM QA SD SY".split(" ");

/** The defaults of a language: its week information where the platform has it, else its likely region; its hour cycle. */
export function languageDefaults(language: string): CalendarPrefs {
  let weekStartsOn: 0 | 1 | 6 = 1;
  let hour12 = false;
  try {
    const locale = new Intl.Locale(language) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } };
    const info = locale.getWeekInfo?.() ?? locale.weekInfo;
    if (info) weekStartsOn = info.firstDay === 7 ? 0 : info.firstDay === 6 ? 6 : 1;
    else {
      const region = locale.maximize().region ?? "";
      weekStartsOn = SUNDAY.includes(region) ? 0 : SATURDAY.includes(region) ? 6 : 1;
    }
    hour12 = new Intl.DateTimeFormat(language, { hour: "numeric" }).resolvedOptions().hour12 === true;
  } catch {
    // the fixed defaults
  }
  return { weekStartsOn, hour12 };
}

export function storedView(): CalendarView {
  const v = read(VIEW_KEY);
  return v === "day" || v === "week" || v === "year" || v === "month" ? v : "month";
}

export function storeView(view: CalendarView): void {
  write(VIEW_KEY, view);
}

interface PrefsContext {
  prefs: CalendarPrefs;
  change(next: Partial<CalendarPrefs>): void;
}

const Ctx = createContext<PrefsContext>({ prefs: { weekStartsOn: 1, hour12: false }, change: () => {} });

export function CalendarPrefsProvider({ fromDevice, children }: { fromDevice: boolean; children: ReactNode }) {
  const defaults = useMemo<CalendarPrefs>(() => (fromDevice ? languageDefaults(navigator.language || "en") : { weekStartsOn: 1, hour12: false }), [fromDevice]);
  const [chosen, setChosen] = useState(storedPrefs);
  const change = useCallback((next: Partial<CalendarPrefs>) => {
    const merged = { ...storedPrefs(), ...next };
    write(PREFS_KEY, JSON.stringify(merged));
    setChosen(merged);
  }, []);
  const value = useMemo(() => ({ prefs: { ...defaults, ...chosen }, change }), [defaults, chosen, change]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useCalendarPrefs(): PrefsContext {
  return useContext(Ctx);
}

/** The time format of the chosen clock (date-fns). */
export function timeFormat(prefs: CalendarPrefs): string {
  return prefs.hour12 ? "h:mm a" : "HH:mm";
}

export function CalendarSettings() {
  const { prefs, change } = useCalendarPrefs();
  return (
    <div className="flex flex-col gap-2 text-sm">
      <label className="flex items-center justify-between gap-2">
        <span>Week starts</span>
        <select className="input w-auto" value={prefs.weekStartsOn} onChange={(e) => change({ weekStartsOn: Number(e.target.value) as 0 | 1 | 6 })}>
          <option value={1}>Monday</option>
          <option value={0}>Sunday</option>
          <option value={6}>Saturday</option>
        </select>
      </label>
      <label className="flex items-center justify-between gap-2">
        <span>Clock</span>
        <select className="input w-auto" value={prefs.hour12 ? "12" : "24"} onChange={(e) => change({ hour12: e.target.value === "12" })}>
          <option value="24">24-hour</option>
          <option value="12">12-hour</option>
        </select>
      </label>
    </div>
  );
}
