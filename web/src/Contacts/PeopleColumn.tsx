/** The Contacts tab's middle column: actions, search, the chosen group's bar, birthdays soon and the list of people. */
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Download, Search, Upload, UserPlus } from "lucide-react";
import { classNames, ContactAvatar, Spinner } from "../lib/ui";
import { peoplePhotos, type ContactGroup, type PersonListed, type UpcomingBirthday } from "../lib/contacts/addressBook";
import { sql, type ContactFile } from "./contactsData";
import { soonText } from "./format";

export const CHOOSER_TYPES = ".vcf,.vcard,text/vcard,text/x-vcard,.csv,text/csv";

export interface PeopleColumnProps {
  q: string;
  onSearch: (q: string) => void;
  group: ContactGroup | null;
  list: PersonListed[];
  soon: UpcomingBirthday[];
  chosen: string | null;
  importing: boolean;
  onChoose: (id: string) => void;
  onNew: () => void;
  onImport: (files: ContactFile[]) => void;
  onExport: () => void;
  onWriteGroup: () => void;
  onRenameGroup: () => void;
  onDeleteGroup: () => void;
  /** The groups' row shown above everything when the tab is too narrow for their column. */
  groupsBar?: ReactNode;
  /** The column fills the tab (narrow tabs show one pane at a time). */
  full?: boolean;
}

const ROW_HEIGHT = 52;

/** The line under a person's name: the first address, else the company, else the first phone. */
function subline(p: PersonListed): string {
  return p.email ?? p.company ?? p.phone ?? "";
}

/** Pictures of the rows on screen, read when they come into view and again after the list reloads. */
function useRowPhotos(ids: string[], list: readonly PersonListed[]): Map<string, string> {
  const [photos, setPhotos] = useState(() => new Map<string, string>());
  const asked = useRef(new Set<string>());
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    asked.current = new Set();
    setGeneration((n) => n + 1);
  }, [list]);
  const key = ids.join(" ");
  useEffect(() => {
    const missing = ids.filter((id) => !asked.current.has(id));
    if (missing.length === 0) return;
    for (const id of missing) asked.current.add(id);
    peoplePhotos(sql(), missing).then(
      (found) => {
        setPhotos((old) => {
          const next = new Map(old);
          for (const id of missing) {
            const photo = found.get(id);
            if (photo) next.set(id, photo);
            else next.delete(id);
          }
          return next;
        });
      },
      () => missing.forEach((id) => asked.current.delete(id)),
    );
  }, [key, generation]);
  return photos;
}

export function PeopleColumn(props: PeopleColumnProps) {
  const { q, group, list, soon, chosen, importing } = props;
  const fileInput = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: list.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
  });
  const items = virtual.getVirtualItems();
  const photos = useRowPhotos(
    items.map((i) => list[i.index]?.id).filter((id): id is string => id !== undefined),
    list,
  );

  const picked = (e: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(e.target.files ?? []).map((file) => ({
      name: file.name,
      type: file.type || null,
      bytes: async () => new Uint8Array(await file.arrayBuffer()),
    }));
    e.target.value = "";
    if (files.length > 0) props.onImport(files);
  };

  const searching = q.trim() !== "";
  const empty = searching
    ? "Nobody matches."
    : group
      ? "Nobody in this group yet: add people from their card (Edit → Groups)."
      : "No contacts yet. Make one, import a .vcf, or add a sender from a message (More → Add to Contacts).";

  return (
    <section
      aria-label="People"
      className={classNames("flex min-w-0 flex-col bg-surface", props.full ? "flex-1" : "w-80 shrink-0 border-r border-line")}
    >
      {props.groupsBar}
      <div className="flex flex-wrap items-center gap-1 border-b border-line p-2">
        <button type="button" className="btn-primary" onClick={props.onNew}>
          <UserPlus size={16} aria-hidden="true" /> New contact
        </button>
        <button
          type="button"
          className="btn-ghost p-2"
          onClick={() => fileInput.current?.click()}
          disabled={importing}
          aria-label="Import vCard or CSV files"
          title="Import vCard or CSV files"
        >
          {importing ? <Spinner /> : <Upload size={16} aria-hidden="true" />}
        </button>
        <input ref={fileInput} type="file" multiple accept={CHOOSER_TYPES} className="hidden" onChange={picked} data-testid="contacts-import" />
        <button
          type="button"
          className="btn-ghost p-2"
          onClick={props.onExport}
          aria-label={group ? "Export this group" : "Export everyone"}
          title={group ? "Export this group" : "Export everyone"}
        >
          <Download size={16} aria-hidden="true" />
        </button>
        <label className="relative mt-1 block w-full">
          <Search size={14} className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 text-subtle" aria-hidden="true" />
          <input
            type="search"
            className="input w-full pl-8"
            placeholder="Search contacts"
            aria-label="Search contacts"
            value={q}
            onChange={(e) => props.onSearch(e.target.value)}
          />
        </label>
      </div>
      {group && (
        <div className="border-b border-line p-2">
          <h2 className="t-section truncate px-1 text-sm">{group.name}</h2>
          <div className="mt-1 flex flex-wrap gap-1">
            <button type="button" className="btn-outline px-2 py-1 text-xs" onClick={props.onWriteGroup}>
              Write
            </button>
            <button type="button" className="btn-outline px-2 py-1 text-xs" onClick={props.onRenameGroup}>
              Rename
            </button>
            <button type="button" className="btn-ghost px-2 py-1 text-xs" onClick={props.onDeleteGroup}>
              Delete the group (its people stay)
            </button>
          </div>
        </div>
      )}
      {soon.length > 0 && (
        <section aria-label="Birthdays soon" className="shrink-0 border-b border-line p-2">
          <h2 className="t-micro px-1">Birthdays soon</h2>
          <ul className="mt-1 max-h-36 overflow-y-auto panel-scroll">
            {soon.map((b) => (
              <li key={b.person.id}>
                <button
                  type="button"
                  className="flex w-full items-center gap-2 rounded-control px-1 py-1 text-left text-sm hover:bg-surface-hover"
                  onClick={() => props.onChoose(b.person.id)}
                >
                  <span className="min-w-0 flex-1 truncate">
                    {b.person.name}
                    {b.turns !== null && <span className="text-muted"> ({b.turns})</span>}
                  </span>
                  <span className="shrink-0 text-xs text-muted">{soonText(b.when)}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto panel-scroll">
        {list.length === 0 ? (
          <p className="p-4 text-sm text-muted">{empty}</p>
        ) : (
          <ul aria-label="Contacts" className="relative w-full" style={{ height: virtual.getTotalSize() }}>
            {items.map((item) => {
              const p = list[item.index];
              const on = p.id === chosen;
              return (
                <li key={p.id} className="absolute left-0 top-0 w-full px-1" style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}>
                  <button
                    type="button"
                    aria-current={on ? "true" : undefined}
                    onClick={() => props.onChoose(p.id)}
                    className={classNames(
                      "flex h-full w-full items-center gap-2.5 rounded-control px-2 text-left",
                      on ? "bg-surface-active" : "hover:bg-surface-hover",
                    )}
                  >
                    <ContactAvatar p={{ name: p.name, photo: photos.get(p.id) ?? null }} size={28} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm font-medium text-body">{p.name}</span>
                      <span className="block truncate text-xs text-muted">{subline(p)}</span>
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </section>
  );
}
