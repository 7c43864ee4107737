/**
 * An address field of the composer (To, Cc, Bcc): a text field holding an
 * address list, with suggestions for the part being typed: groups of the
 * address book first, then people from the address book and past mail.
 */
import { useEffect, useId, useRef, useState, type Ref } from "react";
import { X } from "lucide-react";
import { classNames } from "../lib/ui";
import type { RecipientSuggestion } from "../lib/contacts/correspondents";
import { splitRecipients, recipientsText } from "../lib/mime/recipients";
import { typedPart } from "./composeRules";
import { forgetCorrespondent, suggestGroups, suggestPeople, type GroupSuggestion } from "./composerData";

type Row = { kind: "group"; group: GroupSuggestion } | { kind: "person"; person: RecipientSuggestion };

export interface AddressFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /** Lower-case addresses of the user's own identities: never suggested. */
  own: readonly string[];
  inputRef?: Ref<HTMLInputElement>;
  disabled?: boolean;
}

const CLOSE_DELAY_MS = 120;

/** The field's text with the typed part replaced by the given people, then ", ". */
export function takeSuggestion(text: string, people: readonly { name: string | null; address: string }[]): string {
  const { start } = typedPart(text);
  const head = text.slice(0, start);
  if (people.length === 0) return head;
  return `${head}${recipientsText(people)}, `;
}

export function AddressField({ label, value, onChange, own, inputRef, disabled }: AddressFieldProps) {
  const [rows, setRows] = useState<Row[]>([]);
  const [active, setActive] = useState(0);
  const [open, setOpen] = useState(false);
  const run = useRef(0);
  const closing = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLInputElement | null>(null);
  const listId = useId();
  const inputId = useId();

  useEffect(() => () => {
    if (closing.current) clearTimeout(closing.current);
  }, []);

  const ask = (text: string) => {
    const { start, part } = typedPart(text);
    const id = ++run.current;
    if (part === "" || part.includes("<")) {
      setOpen(false);
      setRows([]);
      return;
    }
    const written = splitRecipients(text.slice(0, start)).list.map((r) => r.address);
    const leaveOut = [...own, ...written];
    void Promise.all([suggestGroups(part, 3).catch(() => []), suggestPeople(part, leaveOut, 8).catch(() => [])]).then(([groups, people]) => {
      if (id !== run.current) return;
      const next: Row[] = [...groups.map((group): Row => ({ kind: "group", group })), ...people.map((person): Row => ({ kind: "person", person }))];
      setRows(next);
      setActive(0);
      setOpen(next.length > 0);
    });
  };

  const close = () => {
    run.current++;
    setOpen(false);
  };

  const take = (row: Row) => {
    let people: { name: string | null; address: string }[];
    if (row.kind === "person") people = [{ name: row.person.name, address: row.person.address }];
    else {
      const present = new Set([...own, ...splitRecipients(value).list.map((r) => r.address)]);
      people = row.group.people.filter((p) => !present.has(p.address.toLowerCase()));
    }
    const next = row.kind === "group" && people.length === 0 ? value : takeSuggestion(value, people);
    onChange(next);
    close();
    field.current?.focus();
  };

  const forget = (person: RecipientSuggestion) => {
    void forgetCorrespondent(person.address).then(() => {
      setRows((list) => {
        const next = list.filter((r) => !(r.kind === "person" && r.person.address === person.address));
        if (next.length === 0) setOpen(false);
        setActive((a) => Math.min(a, Math.max(0, next.length - 1)));
        return next;
      });
    });
  };

  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!open || rows.length === 0) return;
    const n = rows.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setActive((a) => (a + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
    } else if (e.key === "Enter" || e.key === "Tab") {
      e.preventDefault();
      take(rows[active]!);
    } else if (e.key === "Delete" && e.shiftKey) {
      // The keyboard's way to the row's "Remove from suggestions".
      const row = rows[active]!;
      if (row.kind === "person" && !row.person.book) {
        e.preventDefault();
        forget(row.person);
      }
    } else if (e.key === "Escape") {
      // The list closes; the dialog stays.
      e.preventDefault();
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      close();
    }
  };

  const optionId = (i: number) => `${listId}-${i}`;

  return (
    <div className="relative flex min-w-0 flex-1 items-center gap-2">
      <label htmlFor={inputId} className="w-14 shrink-0 text-sm text-muted">
        {label}
      </label>
      <input
        id={inputId}
        ref={(el) => {
          field.current = el;
          if (typeof inputRef === "function") inputRef(el);
          else if (inputRef) inputRef.current = el;
        }}
        type="text"
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={open && rows.length > 0 ? optionId(active) : undefined}
        autoComplete="off"
        spellCheck={false}
        disabled={disabled}
        className="min-w-0 flex-1 bg-transparent py-1.5 text-sm text-body outline-none placeholder:text-muted"
        value={value}
        onChange={(e) => {
          onChange(e.target.value);
          ask(e.target.value);
        }}
        onKeyDown={onKey}
        onFocus={() => {
          if (closing.current) clearTimeout(closing.current);
          closing.current = null;
        }}
        onBlur={() => {
          closing.current = setTimeout(close, CLOSE_DELAY_MS);
        }}
      />
      {open && rows.length > 0 && (
        <ul
          id={listId}
          role="listbox"
          aria-label={`Suggestions for ${label}`}
          className="pop absolute left-0 right-0 top-full z-10 mt-1 max-h-72 overflow-y-auto py-1 sm:left-16"
          onMouseDown={(e) => e.preventDefault()}
        >
          {rows.map((row, i) => (
            // The remove button sits beside the option, not in it: an option's content is not its own control.
            <li
              key={row.kind === "group" ? `g:${row.group.name}` : `p:${row.person.address}`}
              role="none"
              className={classNames("flex items-center gap-2 pr-3", i === active ? "bg-surface-hover" : "hover:bg-surface-hover")}
              onMouseEnter={() => setActive(i)}
            >
              <div
                id={optionId(i)}
                role="option"
                aria-selected={i === active}
                className="flex min-w-0 flex-1 cursor-default items-center gap-2 py-1.5 pl-3 text-sm"
                onClick={() => take(row)}
              >
                {row.kind === "group" ? (
                  <span className="min-w-0 flex-1 truncate">
                    <span className="font-medium text-body">{row.group.name}</span>{" "}
                    <span className="text-muted">
                      group · {row.group.people.length} {row.group.people.length === 1 ? "person" : "people"}
                    </span>
                  </span>
                ) : (
                  <>
                    {row.person.book && <span className="badge shrink-0">In Contacts</span>}
                    <span className="min-w-0 flex-1 truncate">
                      {row.person.name ? (
                        <>
                          <span className="font-medium text-body">{row.person.name}</span> <span className="text-muted">{row.person.address}</span>
                        </>
                      ) : (
                        <span className="text-body">{row.person.address}</span>
                      )}
                    </span>
                  </>
                )}
              </div>
              {row.kind === "person" && !row.person.book && (
                // Focus stays in the field (the list follows it); Shift+Delete removes the active row.
                <button
                  type="button"
                  tabIndex={-1}
                  className="btn-ghost shrink-0 p-1"
                  aria-label={`Remove ${row.person.address} from suggestions`}
                  aria-keyshortcuts="Shift+Delete"
                  title="Remove from suggestions (Shift+Delete)"
                  onClick={() => forget(row.person)}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
