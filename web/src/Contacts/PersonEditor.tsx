/** The editor of one person: picture, names, addresses, phones, postal addresses, birthday, groups and note. */
import { useId, useRef, useState, type ReactNode } from "react";
import { Plus, X } from "lucide-react";
import { ContactAvatar } from "../lib/ui";
import { errorText } from "../lib/errors/errorText";
import { getPerson, savePerson, validatePerson, type ContactGroup, type ContactPerson, type PostalAddress } from "../lib/contacts/addressBook";
import { sql } from "./contactsData";
import { birthdayInput, labelText } from "./format";
import { scalePicture } from "./pictureScaler";

export interface PersonEditorProps {
  start: ContactPerson;
  isNew: boolean;
  groups: ContactGroup[];
  onCancel: () => void;
  onSaved: (p: ContactPerson, added: boolean) => void;
}

const EMAIL_LABELS = ["work", "home", "other"];
const PHONE_LABELS = ["mobile", "work", "home", "other"];
const PLACE_LABELS = ["home", "work", "other"];

const emptyPlace = (): PostalAddress => ({ label: null, street: "", city: "", region: "", postcode: "", country: "" });

/** A label choice whose first entry, the field's name, means no label; a label from elsewhere stays offered. */
function LabelChoice({ none, choices, value, onChange, name }: { none: string; choices: string[]; value: string | null; onChange: (v: string | null) => void; name: string }) {
  const all = value && !choices.includes(value) ? [...choices, value] : choices;
  return (
    <select className="input w-28 shrink-0 px-2" aria-label={name} value={value ?? ""} onChange={(e) => onChange(e.target.value || null)}>
      <option value="">{none}</option>
      {all.map((c) => (
        <option key={c} value={c}>
          {labelText(c)}
        </option>
      ))}
    </select>
  );
}

function Field({ label, children, hint }: { label: string; children: (id: string) => ReactNode; hint?: string }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium text-body">
        {label}
      </label>
      {children(id)}
      {hint && <p className="text-xs text-muted">{hint}</p>}
    </div>
  );
}

function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="btn-ghost shrink-0 p-2" aria-label={label} title={label} onClick={onClick}>
      <X size={14} aria-hidden="true" />
    </button>
  );
}

function AddButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="btn-ghost self-start px-2 py-1 text-sm" onClick={onClick}>
      <Plus size={14} aria-hidden="true" /> {children}
    </button>
  );
}

export function PersonEditor({ start, isNew, groups, onCancel, onSaved }: PersonEditorProps) {
  const [p, setP] = useState<ContactPerson>(start);
  const [birthday, setBirthday] = useState(() => birthdayInput(start.birthday));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const pictureInput = useRef<HTMLInputElement>(null);

  const edit = (change: Partial<ContactPerson>) => {
    setP((old) => ({ ...old, ...change }));
    setError(null);
  };
  const hasAddress = p.emails.some((e) => e.value.trim() !== "");
  const heading = p.name.trim() === "" && !hasAddress ? "New contact" : `Edit ${p.name.trim() || p.emails.find((e) => e.value.trim())?.value}`;

  const choosePicture = async (file: File | undefined) => {
    if (!file) return;
    try {
      edit({ photo: await scalePicture(file) });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const save = async () => {
    const person: ContactPerson = {
      ...p,
      emails: p.emails.filter((e) => e.value.trim() !== ""),
      phones: p.phones.filter((ph) => ph.value.trim() !== ""),
      birthday: birthday.trim() || null,
    };
    setBusy(true);
    try {
      const problem = await validatePerson(sql(), person);
      if (problem) {
        setError(problem);
        return;
      }
      const existed = (await getPerson(sql(), person.id)) !== null;
      const saved = await savePerson(sql(), person);
      onSaved(saved, !existed);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const setEmail = (i: number, change: Partial<ContactPerson["emails"][number]>) =>
    edit({ emails: p.emails.map((e, j) => (j === i ? { ...e, ...change } : e)) });
  const setPhone = (i: number, change: Partial<ContactPerson["phones"][number]>) =>
    edit({ phones: p.phones.map((e, j) => (j === i ? { ...e, ...change } : e)) });
  const setPlace = (i: number, change: Partial<PostalAddress>) =>
    edit({ addresses: p.addresses.map((a, j) => (j === i ? { ...a, ...change } : a)) });

  return (
    <form
      aria-label={heading}
      className="mx-auto flex w-full max-w-2xl flex-col gap-4 px-6 pb-6"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <div className="sticky top-0 z-10 -mx-6 flex flex-col gap-2 border-b border-line bg-ground px-6 pb-3 pt-6">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="t-page min-w-0 flex-1 truncate">{heading}</h2>
          <button type="submit" className="btn-primary" disabled={busy}>
            {isNew ? "Add" : "Save"}
          </button>
          <button type="button" className="btn-ghost" onClick={onCancel}>
            Cancel
          </button>
        </div>
        {error && (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <ContactAvatar p={p} size={56} />
        <button type="button" className="btn-outline" onClick={() => pictureInput.current?.click()}>
          {p.photo ? "Change the picture" : "Add a picture"}
        </button>
        {p.photo && (
          <button type="button" className="btn-ghost" onClick={() => edit({ photo: null })}>
            Remove the picture
          </button>
        )}
        <input
          ref={pictureInput}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="contact-picture"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            void choosePicture(file);
          }}
        />
      </div>
      <div className="grid gap-3 sm:grid-cols-2">
        <Field label="Name">{(id) => <input id={id} className="input" value={p.name} onChange={(e) => edit({ name: e.target.value })} />}</Field>
        <Field label="Company">
          {(id) => <input id={id} className="input" value={p.company ?? ""} onChange={(e) => edit({ company: e.target.value })} />}
        </Field>
      </div>

      <fieldset className="flex flex-col gap-2">
        <legend className="mb-1 text-sm font-medium text-body">Email</legend>
        {p.emails.map((e, i) => (
          <div key={i} className="flex items-center gap-2">
            <LabelChoice none="Email" name="Email label" choices={EMAIL_LABELS} value={e.label} onChange={(label) => setEmail(i, { label })} />
            <input
              className="input min-w-0 flex-1"
              inputMode="email"
              aria-label="Email address"
              value={e.value}
              onChange={(ev) => setEmail(i, { value: ev.target.value })}
            />
            <RemoveButton label="Remove this email address" onClick={() => edit({ emails: p.emails.filter((_, j) => j !== i) })} />
          </div>
        ))}
        <AddButton onClick={() => edit({ emails: [...p.emails, { value: "", label: null }] })}>Add an email address</AddButton>
      </fieldset>

      <fieldset className="flex flex-col gap-2">
        <legend className="mb-1 text-sm font-medium text-body">Phone</legend>
        {p.phones.map((ph, i) => (
          <div key={i} className="flex items-center gap-2">
            <LabelChoice none="Phone" name="Phone label" choices={PHONE_LABELS} value={ph.label} onChange={(label) => setPhone(i, { label })} />
            <input
              className="input min-w-0 flex-1"
              type="tel"
              aria-label="Phone number"
              value={ph.value}
              onChange={(ev) => setPhone(i, { value: ev.target.value })}
            />
            <RemoveButton label="Remove this phone number" onClick={() => edit({ phones: p.phones.filter((_, j) => j !== i) })} />
          </div>
        ))}
        <AddButton onClick={() => edit({ phones: [...p.phones, { value: "", label: null }] })}>Add a phone number</AddButton>
      </fieldset>

      <fieldset className="flex flex-col gap-3">
        <legend className="mb-1 text-sm font-medium text-body">Postal addresses</legend>
        {p.addresses.map((a, i) => (
          <div key={i} className="flex flex-col gap-2 rounded-field border border-line p-3">
            <div className="flex items-center gap-2">
              <LabelChoice none="Address" name="Address label" choices={PLACE_LABELS} value={a.label} onChange={(label) => setPlace(i, { label })} />
              <span className="flex-1" />
              <RemoveButton label="Remove this postal address" onClick={() => edit({ addresses: p.addresses.filter((_, j) => j !== i) })} />
            </div>
            <Field label="Street">
              {(id) => <textarea id={id} rows={2} className="input resize-y" value={a.street} onChange={(e) => setPlace(i, { street: e.target.value })} />}
            </Field>
            <div className="grid gap-2 sm:grid-cols-2">
              {(
                [
                  ["Postcode", "postcode"],
                  ["City", "city"],
                  ["Region", "region"],
                  ["Country", "country"],
                ] as const
              ).map(([label, key]) => (
                <Field key={key} label={label}>
                  {(id) => <input id={id} className="input" value={a[key]} onChange={(e) => setPlace(i, { [key]: e.target.value })} />}
                </Field>
              ))}
            </div>
          </div>
        ))}
        <AddButton onClick={() => edit({ addresses: [...p.addresses, emptyPlace()] })}>Add a postal address</AddButton>
      </fieldset>

      <Field label="Birthday" hint="day first; the year may be left out">
        {(id) => (
          <input
            id={id}
            className="input sm:w-56"
            placeholder="15/03/1980 or 15/03"
            value={birthday}
            onChange={(e) => {
              setBirthday(e.target.value);
              setError(null);
            }}
          />
        )}
      </Field>

      {groups.length > 0 && (
        <fieldset className="flex flex-col gap-1">
          <legend className="mb-1 text-sm font-medium text-body">Groups</legend>
          {groups.map((g) => (
            <label key={g.id} className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={p.groups.includes(g.id)}
                onChange={(e) => edit({ groups: e.target.checked ? [...p.groups, g.id] : p.groups.filter((x) => x !== g.id) })}
              />
              {g.name}
            </label>
          ))}
        </fieldset>
      )}

      <Field label="Note">
        {(id) => <textarea id={id} rows={3} className="input resize-y" value={p.note ?? ""} onChange={(e) => edit({ note: e.target.value })} />}
      </Field>

    </form>
  );
}
