/** The other messages of the open message's conversation, outside Trash and Junk. */
import { Trash2 } from "lucide-react";
import { LOCAL_ID } from "../../lib/accounts/account";
import { appController } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { useData } from "../../lib/data/useData";
import { listDate } from "../../lib/format/format";
import type { MailFolder, MessageRow } from "../../lib/store/types";
import { classNames } from "../../lib/ui";
import { folderDisplayName } from "../../Sidebar/folders";

export interface ConversationPanelProps {
  row: MessageRow;
  folders: readonly MailFolder[];
  onOpen: (id: number) => void;
  onDelete: (ids: number[]) => void;
}

const LEFT_OUT = new Set(["trash", "junk"]);

export function ConversationPanel({ row, folders, onOpen, onDelete }: ConversationPanelProps) {
  const key = `${row.id}\u0000${row.thread_key ?? ""}\u0000${row.message_id ?? ""}`;
  const { data } = useData(
    async () => ({ key, rows: await appController().store.thread(row) }),
    [key],
    { key: "", rows: [] as MessageRow[] },
    [scope.folder(row.account), scope.message()],
  );
  if (data.key !== key) return null;
  const byPath = new Map(folders.map((f) => [f.path, f]));
  const members = data.rows
    .filter((r) => !LEFT_OUT.has(byPath.get(r.folder)?.role ?? ""))
    .sort((a, b) => a.date - b.date || a.id - b.id);
  if (members.length < 2) return null;
  const decode = row.account !== LOCAL_ID;
  return (
    <section aria-label="This conversation" className="rounded-control border border-line bg-surface-sunken text-sm">
      <div className="flex items-center gap-2 border-b border-line px-3 py-1.5">
        <h3 className="min-w-0 flex-1 truncate text-xs font-semibold text-muted">This conversation · {members.length} messages</h3>
        <button type="button" className="btn-ghost h-7 gap-1 px-2 text-xs" onClick={() => onDelete(members.map((m) => m.id))}>
          <Trash2 size={13} aria-hidden="true" />
          Delete conversation
        </button>
      </div>
      <ul className="max-h-56 overflow-y-auto py-1">
        {members.map((m) => {
          const current = m.id === row.id;
          const folder = m.folder !== row.folder ? byPath.get(m.folder) : undefined;
          return (
            <li key={m.id}>
              <button
                type="button"
                aria-current={current || undefined}
                onClick={() => !current && onOpen(m.id)}
                className={classNames(
                  "flex w-full items-baseline gap-2 px-3 py-1 text-left",
                  current ? "bg-surface-active" : "hover:bg-surface-hover",
                )}
              >
                <span className={classNames("w-32 shrink-0 truncate", current ? "font-semibold text-body" : "text-body")}>
                  {m.from_name || m.from_addr || "—"}
                </span>
                <span className="min-w-0 flex-1 truncate text-muted">{m.snippet ?? ""}</span>
                {folder && <span className="badge shrink-0 text-xs">{folderDisplayName(folder, decode)}</span>}
                <time className="shrink-0 text-xs text-muted" dateTime={new Date(m.date).toISOString()}>
                  {listDate(m.date)}
                </time>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
