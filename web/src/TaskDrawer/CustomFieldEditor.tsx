/** The editor of one custom field value, by the field's type; values are checked but saved either way. */
import { useEffect, useState } from "react";
import { ExternalLink, Star } from "lucide-react";
import { personDisplayName } from "../lib/ui/helpers";
import { customValueProblem } from "../lib/workspace/taskRules";
import { DatePicker } from "./DatePicker";
import { openOutside, useDrawerEnv, type CustomFieldDef } from "./env";
import { openableUrl } from "./text";

interface EditorProps {
  field: CustomFieldDef;
  value: unknown;
  disabled: boolean;
  onSave: (value: unknown) => void;
}

const NUMBERS = new Set(["number", "money", "currency", "percent"]);

/** The address a url field's open button goes to: a web address, or a host name with "https://" put in front. */
export function fieldLink(text: string): string | null {
  const t = text.trim();
  if (/^https?:\/\//i.test(t)) return openableUrl(t);
  if (/^[a-z0-9-]+(\.[a-z0-9-]+)+(\/\S*)?$/i.test(t)) return openableUrl(`https://${t}`);
  return null;
}

function optionsOf(field: CustomFieldDef): { id: string; label: string }[] {
  const raw = field.config && Array.isArray(field.config.options) ? (field.config.options as unknown[]) : [];
  return raw.map((o, i) => {
    if (o && typeof o === "object") {
      const r = o as Record<string, unknown>;
      const label = String(r.label ?? r.name ?? r.value ?? "");
      return { id: String(r.id ?? r.value ?? label ?? i), label };
    }
    return { id: String(o), label: String(o) };
  });
}

function asText(v: unknown): string {
  return v == null ? "" : typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : JSON.stringify(v);
}

export function CustomFieldEditor({ field, value, disabled, onSave }: EditorProps) {
  const env = useDrawerEnv();
  const type = field.type ?? "text";
  const [text, setText] = useState(asText(value));
  useEffect(() => setText(asText(value)), [value]);
  const problem = customValueProblem(field, NUMBERS.has(type) ? (text === "" ? null : Number(text)) : text);
  const label = field.name;

  const commitText = () => {
    if (text === asText(value)) return;
    if (NUMBERS.has(type) || type === "progress") onSave(text.trim() === "" ? null : Number(text));
    else onSave(text === "" ? null : text);
  };
  const textProps = {
    "aria-label": label,
    className: "input max-w-md py-1 text-sm",
    disabled,
    value: text,
    onChange: (e: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => setText(e.target.value),
    onBlur: commitText,
  };
  const onEnter = (e: React.KeyboardEvent) => e.key === "Enter" && commitText();

  let editor: React.ReactNode;
  switch (type) {
    case "number":
    case "money":
    case "currency":
    case "percent": {
      const sign = type === "percent" ? "%" : type === "number" ? "" : String(field.config?.currency ?? "€");
      editor = (
        <span className="flex items-center gap-1">
          {sign && type !== "percent" && <span className="text-muted">{sign}</span>}
          <input {...textProps} type="number" inputMode="decimal" className="input w-40 py-1 text-sm" onKeyDown={onEnter} />
          {type === "percent" && <span className="text-muted">%</span>}
        </span>
      );
      break;
    }
    case "long_text":
      editor = <textarea {...textProps} className="input min-h-16 max-w-md text-sm" />;
      break;
    case "checkbox":
      editor = <input type="checkbox" aria-label={label} disabled={disabled} checked={value === true} onChange={(e) => onSave(e.target.checked)} />;
      break;
    case "date":
    case "datetime":
      editor = <DatePicker label={label} value={typeof value === "string" ? value : null} withTime={type === "datetime"} disabled={disabled} onChange={onSave} />;
      break;
    case "url": {
      const link = fieldLink(text);
      editor = (
        <span className="flex items-center gap-1">
          <input {...textProps} type="url" onKeyDown={onEnter} />
          {link && (
            <button type="button" className="btn-ghost p-1.5" aria-label={`Open ${label}`} onClick={() => openOutside(env, link)}>
              <ExternalLink size={14} aria-hidden />
            </button>
          )}
        </span>
      );
      break;
    }
    case "email":
    case "phone":
      editor = <input {...textProps} type={type === "email" ? "email" : "tel"} onKeyDown={onEnter} />;
      break;
    case "dropdown":
    case "label": {
      const options = optionsOf(field);
      editor = (
        <select className="input w-auto max-w-full py-1 text-sm" aria-label={label} disabled={disabled} value={asText(value)} onChange={(e) => onSave(e.target.value || null)}>
          <option value="">Clear</option>
          {options.map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
      );
      break;
    }
    case "multi_select":
    case "multi_user": {
      const chosen = new Set(Array.isArray(value) ? value.map(String) : []);
      const options =
        type === "multi_user" ? env.members.map((m) => ({ id: m.user_id, label: personDisplayName(m.profile) })) : optionsOf(field);
      editor = (
        <span className="flex flex-wrap gap-1" role="group" aria-label={label}>
          {options.map((o) => (
            <label key={o.id} className="inline-flex items-center gap-1 rounded border border-line px-1.5 py-0.5 text-xs">
              <input
                type="checkbox"
                disabled={disabled}
                checked={chosen.has(o.id)}
                onChange={(e) => {
                  const next = new Set(chosen);
                  if (e.target.checked) next.add(o.id);
                  else next.delete(o.id);
                  onSave([...next]);
                }}
              />
              {o.label}
            </label>
          ))}
        </span>
      );
      break;
    }
    case "user":
    case "people":
      editor = (
        <select className="input w-auto max-w-full py-1 text-sm" aria-label={label} disabled={disabled} value={asText(value)} onChange={(e) => onSave(e.target.value || null)}>
          <option value="">Nobody</option>
          {env.members.map((m) => (
            <option key={m.user_id} value={m.user_id}>
              {personDisplayName(m.profile)}
            </option>
          ))}
        </select>
      );
      break;
    case "rating": {
      const max = Math.max(1, Math.min(10, Number(field.config?.max) || 5));
      const current = typeof value === "number" ? value : 0;
      editor = (
        <span className="flex" role="group" aria-label={label}>
          {Array.from({ length: max }, (_, i) => i + 1).map((n) => (
            <button key={n} type="button" disabled={disabled} aria-label={`${n} of ${max}`} aria-pressed={n <= current} className="p-0.5" onClick={() => onSave(n === current ? null : n)}>
              <Star size={16} aria-hidden className={n <= current ? "fill-amber-400 text-amber-400" : "text-subtle"} />
            </button>
          ))}
        </span>
      );
      break;
    }
    case "progress":
      editor = <input {...textProps} type="number" min={0} max={100} className="input w-24 py-1 text-sm" onKeyDown={onEnter} />;
      break;
    case "color":
      editor = <input type="color" aria-label={label} disabled={disabled} value={/^#[0-9a-f]{6}$/i.test(asText(value)) ? asText(value) : "#000000"} onChange={(e) => onSave(e.target.value)} />;
      break;
    case "file":
      editor = (
        <span className="text-xs text-muted">
          {Array.isArray(value) && value.length > 0 ? value.map((f) => asText((f as { name?: unknown })?.name ?? f)).join(", ") : "Attach files in the task"}
        </span>
      );
      break;
    case "formula":
      editor = <span>{asText(value)}</span>;
      break;
    default:
      editor = <input {...textProps} type="text" onKeyDown={onEnter} />;
  }

  return (
    <div>
      {editor}
      {problem && <p className="mt-0.5 text-xs text-red-600">{problem}</p>}
    </div>
  );
}
