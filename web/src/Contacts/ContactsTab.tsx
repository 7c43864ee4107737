/**
 * The Contacts tab: groups on the left, the people of the chosen group (or
 * everyone) with a search field and birthdays soon in the middle, and the
 * chosen person's card or the editor on the right. Files dropped on the tab
 * are imported.
 */
import { useCallback, useLayoutEffect, useRef, useState, type DragEvent } from "react";
import { ArrowLeft } from "lucide-react";
import { useData } from "../lib/data/useData";
import { useDebounced } from "../lib/data/useDebounced";
import { useToast } from "../lib/ui";
import { errorText } from "../lib/errors/errorText";
import { carriesFiles, droppedFiles } from "../lib/bridge/droppedFiles";
import { deleteGroup, deletePeople, newPerson, type ContactPerson } from "../lib/contacts/addressBook";
import { CONTACTS_SCOPE, changed, exportPeople, importFiles, importNotice, loadTab, NO_DATA, sql, type ContactFile } from "./contactsData";
import { GroupsBar, GroupsColumn, type GroupsColumnProps } from "./GroupsColumn";
import { PeopleColumn } from "./PeopleColumn";
import { PersonCard } from "./PersonCard";
import { PersonEditor } from "./PersonEditor";
import { GroupDialog } from "./GroupDialog";

export { birthdayText } from "./format";

/** One recipient for a new message. */
export interface Recipient {
  name: string | null;
  address: string;
}

export interface ContactsTabProps {
  /** Opens the composer with these recipients as To. */
  onWrite: (recipients: Recipient[]) => void;
}

/** Below these widths the groups column turns into a row, and then only one pane shows at a time. */
const THREE_COLUMNS = 940;
const TWO_PANES = 720;

/** The width of an element, followed as it changes. */
function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(THREE_COLUMNS);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function ContactsTab({ onWrite }: ContactsTabProps) {
  const toast = useToast();
  const [q, setQ] = useState("");
  const [group, setGroup] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ person: ContactPerson; isNew: boolean } | null>(null);
  const [naming, setNaming] = useState<{ id: string | null; name: string } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [importing, setImporting] = useState(false);
  // Searching waits for a pause in typing, so a long book is not read again for every key.
  const searched = useDebounced(q, 120);
  const { data } = useData(() => loadTab(searched, group), [searched, group], NO_DATA, CONTACTS_SCOPE);
  const tabRef = useRef<HTMLDivElement>(null);
  const currentGroup = data.groups.find((g) => g.id === group) ?? null;
  const width = useWidth(tabRef);
  const onePane = width < TWO_PANES;
  const showMain = !onePane || editing !== null || chosen !== null;

  const runImport = useCallback(
    async (files: ContactFile[]) => {
      setImporting(true);
      try {
        toast(importNotice(await importFiles(files)));
      } catch (e) {
        toast(errorText(e), "err");
      } finally {
        setImporting(false);
      }
    },
    [toast],
  );

  const runExport = useCallback(
    async (ids: readonly string[] | undefined, name: string) => {
      try {
        const notice = await exportPeople(ids, name);
        if (notice) toast(notice);
      } catch (e) {
        toast(errorText(e), "err");
      }
    },
    [toast],
  );

  const startNew = () => {
    const p = newPerson();
    p.emails = [{ value: "", label: null }];
    if (group) p.groups = [group];
    setEditing({ person: p, isNew: true });
  };

  const writeToGroup = () => {
    const recipients = data.list.flatMap((p) => (p.email ? [{ name: p.name || null, address: p.email }] : []));
    if (recipients.length === 0) toast("Nobody there has an email address.", "err");
    else onWrite(recipients);
  };

  const removeGroup = async () => {
    if (!currentGroup) return;
    try {
      await deleteGroup(sql(), currentGroup.id);
      setGroup(null);
      changed();
      toast(`Deleted the group ${currentGroup.name}; its people are still in Contacts`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const removePerson = async (p: ContactPerson) => {
    try {
      await deletePeople(sql(), [p.id]);
      setChosen(null);
      changed();
      toast(`Deleted ${p.name} from Contacts`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const onDragOver = (e: DragEvent) => {
    if (!carriesFiles(e.nativeEvent)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    setDragging(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!tabRef.current?.contains(e.relatedTarget as Node | null)) setDragging(false);
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e.nativeEvent)) return;
    e.preventDefault();
    setDragging(false);
    const files = droppedFiles(e.nativeEvent);
    if (files.length > 0) void runImport(files);
  };

  const groupProps: GroupsColumnProps = {
    total: data.total,
    groups: data.groups,
    chosen: group,
    onChoose: (id) => {
      setGroup(id);
      setChosen(null);
    },
    onNewGroup: () => setNaming({ id: null, name: "" }),
  };

  return (
    <div
      ref={tabRef}
      className="relative flex h-full min-h-0 min-w-0 bg-ground text-body"
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      {width >= THREE_COLUMNS && <GroupsColumn {...groupProps} />}
      {!(onePane && showMain) && (
        <PeopleColumn
          groupsBar={width < THREE_COLUMNS ? <GroupsBar {...groupProps} /> : undefined}
          full={onePane}
          q={q}
          onSearch={setQ}
          group={currentGroup}
          list={data.list}
          soon={q.trim() === "" && group === null ? data.soon : []}
          chosen={chosen}
          importing={importing}
          onChoose={(id) => {
            setChosen(id);
            setEditing(null);
          }}
          onNew={startNew}
          onImport={(files) => void runImport(files)}
          onExport={() =>
            void (currentGroup ? runExport(data.list.map((p) => p.id), currentGroup.name) : runExport(undefined, "Contacts"))
          }
          onWriteGroup={writeToGroup}
          onRenameGroup={() => currentGroup && setNaming({ id: currentGroup.id, name: currentGroup.name })}
          onDeleteGroup={() => void removeGroup()}
        />
      )}
      {showMain && (
        <main aria-label="Contact" className="flex min-h-0 min-w-0 flex-1 flex-col overflow-y-auto panel-scroll">
          {onePane && (
            <button
              type="button"
              className="btn-ghost m-2 self-start"
              onClick={() => {
                setEditing(null);
                setChosen(null);
              }}
            >
              <ArrowLeft size={16} aria-hidden="true" /> Back
            </button>
          )}
          {editing ? (
            <PersonEditor
              key={editing.person.id}
              start={editing.person}
              isNew={editing.isNew}
              groups={data.groups}
              onCancel={() => setEditing(null)}
              onSaved={(p, added) => {
                setEditing(null);
                setChosen(p.id);
                changed();
                toast(added ? `Added ${p.name} to Contacts` : `Saved ${p.name}`);
              }}
            />
          ) : chosen ? (
            <PersonCard
              key={chosen}
              id={chosen}
              groups={data.groups}
              onWrite={(p, address) => onWrite([{ name: p.name || null, address }])}
              onEdit={(p) => setEditing({ person: p, isNew: false })}
              onExport={(p) => void runExport([p.id], p.name || "Contact")}
              onDelete={(p) => void removePerson(p)}
            />
          ) : (
            <p className="m-auto p-6 text-center text-sm text-muted">Choose someone to see their card.</p>
          )}
        </main>
      )}
      {naming && (
        <GroupDialog
          start={naming}
          onClose={() => setNaming(null)}
          onDone={(id, name, renamed) => {
            setNaming(null);
            if (id !== group) setChosen(null);
            setGroup(id);
            changed();
            toast(renamed ? `Renamed the group to ${name}` : `Made the group ${name}`);
          }}
        />
      )}
      {dragging && (
        <div className="pointer-events-none absolute inset-2 z-20 flex items-center justify-center rounded-card border-2 border-dashed border-brand-500 bg-surface/90 text-base font-medium text-body">
          Drop vCard or CSV files to put them in Contacts
        </div>
      )}
    </div>
  );
}

export default ContactsTab;
