/** The fixed lists the workspace screens share, with their labels. */

export type AccessLevel = "view" | "comment" | "edit" | "create";

export interface AccessLevelInfo {
  key: AccessLevel;
  label: string;
  rank: number;
  description: string;
}

export const ACCESS_LEVELS: readonly AccessLevelInfo[] = [
  { key: "view", label: "View", rank: 1, description: "Read the work. No comments, no changes." },
  { key: "comment", label: "Comment", rank: 2, description: "Read and leave comments." },
  { key: "edit", label: "Edit", rank: 3, description: "Change existing tasks, assign, set dates, log time." },
  { key: "create", label: "Create", rank: 4, description: "Everything in Edit, plus add new tasks." },
];

/** The rank of an access level; 0 for one this build does not know. */
export function accessRank(level: string | null | undefined): number {
  return ACCESS_LEVELS.find((l) => l.key === level)?.rank ?? 0;
}

export interface TaskStateDef {
  key: string;
  label: string;
  short: string;
  is_hold: boolean;
}

export const DEFAULT_TASK_STATES: readonly TaskStateDef[] = [
  { key: "active", label: "Active", short: "Active", is_hold: false },
  { key: "hold_new_status", label: "On Hold — New Status", short: "New Status", is_hold: true },
  { key: "hold_manual", label: "On Hold — Manual", short: "On Hold", is_hold: true },
  { key: "hold_eod", label: "On Hold — End of Day", short: "End of Day", is_hold: true },
  { key: "hold_input", label: "On Hold — Needing Input", short: "Needs Input", is_hold: true },
];

/** The workspace's own states, or the five built-in ones when it defines none. */
export function taskStates<T extends { key: string }>(defined: readonly T[] | null | undefined): readonly (T | TaskStateDef)[] {
  return defined && defined.length > 0 ? defined : DEFAULT_TASK_STATES;
}

/** The state with that key; the first state when none has it. */
export function stateByKey<T extends { key: string }>(states: readonly T[], key: string | null | undefined): T | undefined {
  return states.find((s) => s.key === key) ?? states[0];
}

export type RepeatUnit = "day" | "week" | "month" | "year";

export const REPEAT_UNITS: Readonly<Record<RepeatUnit, { one: string; many: string }>> = {
  day: { one: "day", many: "days" },
  week: { one: "week", many: "weeks" },
  month: { one: "month", many: "months" },
  year: { one: "year", many: "years" },
};

/** "Every week", "Every 3 days"; null for a task that does not repeat. */
export function repeatText(task: { recur_unit?: string | null; recur_interval?: number | null }): string | null {
  const unit = task.recur_unit ? REPEAT_UNITS[task.recur_unit as RepeatUnit] : undefined;
  if (!unit) return null;
  const n = task.recur_interval ?? 1;
  return n === 1 ? `Every ${unit.one}` : `Every ${n} ${unit.many}`;
}

export interface PriorityInfo {
  value: 1 | 2 | 3 | 4;
  label: string;
  color: string;
}

export const PRIORITIES: readonly PriorityInfo[] = [
  { value: 1, label: "Urgent", color: "#d9453f" },
  { value: 2, label: "High", color: "#f09035" },
  { value: 3, label: "Normal", color: "#1f7fb8" },
  { value: 4, label: "Low", color: "#7f94a6" },
];

export interface LeaveType {
  code: string;
  label: string;
  countsAgainstEntitlement: boolean;
}

export const LEAVE_TYPES: readonly LeaveType[] = [
  { code: "A", label: "Annual Leave", countsAgainstEntitlement: true },
  { code: "H", label: "Work from Home", countsAgainstEntitlement: true },
  { code: "S", label: "Sick Leave", countsAgainstEntitlement: true },
  { code: "U", label: "Unpaid Leave", countsAgainstEntitlement: true },
  { code: "AR", label: "Army Leave", countsAgainstEntitlement: true },
  { code: "TR", label: "Internal Training", countsAgainstEntitlement: false },
  { code: "EARLY", label: "Early Leave", countsAgainstEntitlement: false },
  { code: "LATE", label: "Late Arrival", countsAgainstEntitlement: false },
  { code: "INTRA", label: "Intra-day Time Off", countsAgainstEntitlement: false },
];
