/** A person's card: picture, name and company, the actions, and every stored detail. */
import { useState } from "react";
import { Mail, Pencil, Download, Trash2 } from "lucide-react";
import { useData } from "../lib/data/useData";
import { ContactAvatar } from "../lib/ui";
import { getPerson, type ContactGroup, type ContactPerson } from "../lib/contacts/addressBook";
import { CONTACTS_SCOPE, sql } from "./contactsData";
import { addressLines, birthdayText, labelText } from "./format";

export interface PersonCardProps {
  id: string;
  groups: ContactGroup[];
  onWrite: (p: ContactPerson, address: string) => void;
  onEdit: (p: ContactPerson) => void;
  onExport: (p: ContactPerson) => void;
  onDelete: (p: ContactPerson) => void;
}

function Detail({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-[7rem_minmax(0,1fr)] gap-3 border-b border-line py-2 text-sm last:border-b-0">
      <dt className="text-muted">{label}</dt>
      <dd className="min-w-0 break-words text-body">{children}</dd>
    </div>
  );
}

export function PersonCard({ id, groups, onWrite, onEdit, onExport, onDelete }: PersonCardProps) {
  const { data: p, loading } = useData(() => getPerson(sql(), id), [id], null, CONTACTS_SCOPE);
  const [confirming, setConfirming] = useState(false);
  if (!p) return loading ? null : <p className="m-auto p-6 text-sm text-muted">Choose someone to see their card.</p>;
  const groupNames = groups.filter((g) => p.groups.includes(g.id)).map((g) => g.name);
  return (
    <article aria-label={p.name} className="mx-auto w-full max-w-2xl p-6">
      <header className="flex items-center gap-4">
        <ContactAvatar p={p} size={64} />
        <div className="min-w-0">
          <h2 className="t-page truncate">{p.name}</h2>
          {p.company && <p className="truncate text-sm text-muted">{p.company}</p>}
        </div>
      </header>
      <div className="mt-4 flex flex-wrap gap-2">
        {p.emails[0] && (
          <button type="button" className="btn-primary" onClick={() => onWrite(p, p.emails[0].value)}>
            <Mail size={16} aria-hidden="true" /> Write
          </button>
        )}
        <button type="button" className="btn-outline" onClick={() => onEdit(p)}>
          <Pencil size={16} aria-hidden="true" /> Edit
        </button>
        <button type="button" className="btn-outline" onClick={() => onExport(p)}>
          <Download size={16} aria-hidden="true" /> Export
        </button>
        <button
          type="button"
          className={confirming ? "btn-danger" : "btn-ghost"}
          onClick={() => (confirming ? onDelete(p) : setConfirming(true))}
          onBlur={() => setConfirming(false)}
        >
          <Trash2 size={16} aria-hidden="true" /> {confirming ? `Delete ${p.name} for good` : "Delete"}
        </button>
      </div>
      <dl className="mt-6">
        {p.emails.map((e) => (
          <Detail key={`e${e.value}`} label={e.label ? labelText(e.label) : "Email"}>
            <button
              type="button"
              className="text-left text-brand-600 hover:underline dark:text-brand-300"
              title={`Write to ${e.value}`}
              onClick={() => onWrite(p, e.value)}
            >
              {e.value}
            </button>
          </Detail>
        ))}
        {p.phones.map((ph, i) => (
          <Detail key={`p${i}`} label={ph.label ? labelText(ph.label) : "Phone"}>
            {ph.value}
          </Detail>
        ))}
        {p.addresses.map((a, i) => (
          <Detail key={`a${i}`} label={a.label ? labelText(a.label) : "Address"}>
            {addressLines(a).map((line, j) => (
              <span key={j} className="block">
                {line}
              </span>
            ))}
          </Detail>
        ))}
        {p.birthday && <Detail label="Birthday">{birthdayText(p.birthday)}</Detail>}
        {groupNames.length > 0 && <Detail label="Groups">{groupNames.join(", ")}</Detail>}
        {p.note && (
          <Detail label="Note">
            <span className="whitespace-pre-wrap">{p.note}</span>
          </Detail>
        )}
      </dl>
    </article>
  );
}
