/** The conditions of the rule and smart mailbox editors: all or any, then a field per row and the input it needs. */
import { Plus, X } from "lucide-react";
import { accountLabel, type MailAccount } from "../lib/accounts/account";
import { STAR_COLOURS } from "../lib/marks/stars";
import type { MailTag } from "../lib/marks/tags";
import { fieldInfo, type Condition, type ConditionSet, type FieldInfo } from "../lib/rules/conditions";

export interface ConditionRowsProps {
  fields: readonly FieldInfo[];
  conditions: Condition[];
  onChange: (conditions: Condition[]) => void;
  accounts: readonly MailAccount[];
  tags: readonly MailTag[];
}

/** The conditions a new rule or smart mailbox starts with: one From row to fill in. */
export function firstConditions(): Condition[] {
  return [{ field: "from", value: "" }];
}

export interface MatchPickerProps {
  /** The sentence before the choice, also the control's name. */
  label: string;
  value: ConditionSet["match"];
  onChange: (match: ConditionSet["match"]) => void;
}

/** Whether every condition must hold or any one of them. */
export function MatchPicker({ label, value, onChange }: MatchPickerProps) {
  return (
    <label className="flex flex-wrap items-center gap-2 text-sm">
      {label}
      <select className="input w-auto" aria-label={label} value={value} onChange={(e) => onChange(e.target.value as ConditionSet["match"])}>
        <option value="all">all of these</option>
        <option value="any">any of these</option>
      </select>
    </label>
  );
}

/** The value a condition starts with when its field is chosen. */
export function startValue(info: FieldInfo | null, accounts: readonly MailAccount[], tags: readonly MailTag[]): Condition["value"] {
  switch (info?.needs) {
    case "words":
      return "";
    case "account":
      return accounts[0]?.id ?? "";
    case "tag":
      return tags[0]?.key ?? "";
    case "days":
      return 7;
    default:
      return null;
  }
}

export function ConditionRows({ fields, conditions, onChange, accounts, tags }: ConditionRowsProps) {
  const put = (i: number, c: Condition) => onChange(conditions.map((x, j) => (j === i ? c : x)));
  return (
    <div className="space-y-2">
      {conditions.map((c, i) => {
        const n = i + 1;
        const info = fieldInfo(String(c.field), fields);
        const value = c.value == null ? "" : String(c.value);
        return (
          <div key={i} className="flex flex-wrap items-center gap-2">
            <select
              className="input w-auto"
              aria-label={`Condition ${n}`}
              value={String(c.field)}
              onChange={(e) => {
                const next = fieldInfo(e.target.value, fields);
                put(i, { field: e.target.value, value: startValue(next, accounts, tags) });
              }}
            >
              {fields.map((f) => (
                <option key={f.field} value={f.field}>
                  {f.label}
                </option>
              ))}
            </select>
            {info?.needs === "words" && (
              <input className="input min-w-[10rem] flex-1" aria-label={`Condition ${n} words`} value={value} onChange={(e) => put(i, { ...c, value: e.target.value })} />
            )}
            {info?.needs === "days" && (
              <input
                className="input w-24"
                type="number"
                min={1}
                aria-label={`Condition ${n} days`}
                value={value}
                onChange={(e) => put(i, { ...c, value: e.target.value === "" ? "" : Number(e.target.value) })}
              />
            )}
            {info?.needs === "account" && (
              <select className="input w-auto" aria-label={`Condition ${n} mailbox`} value={value} onChange={(e) => put(i, { ...c, value: e.target.value })}>
                {accounts.map((a) => (
                  <option key={a.id} value={a.id}>
                    {accountLabel(a)}
                  </option>
                ))}
              </select>
            )}
            {info?.needs === "colour" && (
              <select
                className="input w-auto"
                aria-label={`Condition ${n} colour`}
                value={value}
                onChange={(e) => put(i, { ...c, value: e.target.value === "" ? null : Number(e.target.value) })}
              >
                <option value="">in any colour</option>
                {STAR_COLOURS.map((s) => (
                  <option key={s.index} value={s.index}>
                    {s.name}
                  </option>
                ))}
              </select>
            )}
            {info?.needs === "tag" && (
              <select className="input w-auto" aria-label={`Condition ${n} tag`} value={value} onChange={(e) => put(i, { ...c, value: e.target.value })}>
                {tags.map((t) => (
                  <option key={t.key} value={t.key}>
                    {t.name}
                  </option>
                ))}
              </select>
            )}
            <button
              type="button"
              className="btn-ghost p-1.5"
              aria-label={`Remove condition ${n}`}
              disabled={conditions.length === 1}
              onClick={() => onChange(conditions.filter((_, j) => j !== i))}
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
      <button type="button" className="btn-ghost px-2" onClick={() => onChange([...conditions, { field: "subject", value: "" }])}>
        <Plus size={14} aria-hidden="true" />
        Add a condition
      </button>
    </div>
  );
}
