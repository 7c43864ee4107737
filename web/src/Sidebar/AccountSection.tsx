/** One account in the sidebar: its header with the sync state and its folders in folder order. */
import { useState, type MouseEvent } from "react";
import { Archive, ChevronDown, ChevronRight, FileText, Folder, FolderPlus, Inbox, RefreshCw, Send, ShieldAlert, Trash2, TriangleAlert } from "lucide-react";
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { useSyncState } from "../lib/data/useSyncState";
import type { MailFolder } from "../lib/store/types";
import { sameView, type MailView } from "../MainWindow/mailView";
import { folderDepth, folderDisplayName, folderOrder } from "./folders";
import { SidebarRow } from "./SidebarRow";

const ROLE_ICONS = { inbox: Inbox, sent: Send, archive: Archive, trash: Trash2, junk: ShieldAlert, drafts: FileText } as const;
const NO_UNREAD_COUNT = new Set(["sent", "trash", "junk"]);

export function folderIcon(role: string | null) {
  return (role && ROLE_ICONS[role as keyof typeof ROLE_ICONS]) || Folder;
}

export interface AccountSectionProps {
  account: MailAccount;
  /** The account's folders. */
  folders: readonly MailFolder[];
  /** The namespace prefix the server keeps the account's own folders under ("" for none). */
  namespace?: string;
  view: MailView;
  onView: (view: MailView) => void;
  onDropMail: (folder: MailFolder, ids: number[], copy: boolean) => void;
  /** A new top-level folder. */
  onNewFolder: () => void;
  onFolderMenu: (folder: MailFolder, e: MouseEvent) => void;
}

function folderHint(folder: MailFolder): string {
  if (!folder.keep) return `${folder.path} — not kept on this computer`;
  return folder.error ?? folder.path;
}

export function AccountSection({ account, folders, namespace = "", view, onView, onDropMail, onNewFolder, onFolderMenu }: AccountSectionProps) {
  const [open, setOpen] = useState(true);
  const sync = useSyncState(account.id);
  const label = accountLabel(account);
  const decode = account.id !== LOCAL_ID;
  return (
    <section className="group/account mt-3" aria-label={label}>
      <div
        className="flex items-center gap-1 pr-1"
        onContextMenu={(e) => {
          e.preventDefault();
          onNewFolder();
        }}
      >
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="flex min-w-0 flex-1 items-center gap-1.5 rounded-control px-1 py-1 text-left text-xs font-semibold uppercase tracking-wide text-muted hover:bg-surface-hover"
        >
          {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
          <span className="size-2 shrink-0 rounded-full" style={{ backgroundColor: account.colour }} aria-hidden />
          <span className="truncate normal-case">{label}</span>
        </button>
        {sync.syncing ? (
          <RefreshCw size={13} className="shrink-0 animate-spin text-muted" role="img" aria-label="Checking" />
        ) : (
          sync.error && (
            <span title={sync.error} role="img" aria-label={sync.error} className="shrink-0 text-accent-600">
              <TriangleAlert size={13} aria-hidden />
            </span>
          )
        )}
        <button
          type="button"
          className="btn-ghost p-1 opacity-0 focus-visible:opacity-100 group-hover/account:opacity-100"
          aria-label={`New folder in ${label}`}
          title="New folder"
          onClick={onNewFolder}
        >
          <FolderPlus size={14} aria-hidden />
        </button>
      </div>
      {open && (
        <div className="mt-0.5 space-y-px">
          {folderOrder(folders, namespace).map((folder) => {
            const folderView: MailView = { kind: "folder", account: account.id, path: folder.path };
            return (
              <SidebarRow
                key={folder.path}
                active={sameView(view, folderView)}
                onClick={() => onView(folderView)}
                icon={folderIcon(folder.role)}
                label={folderDisplayName(folder, decode)}
                count={folder.role && NO_UNREAD_COUNT.has(folder.role) ? 0 : folder.unread}
                depth={folderDepth(folder, namespace)}
                muted={!folder.keep}
                hint={folderHint(folder)}
                onDropMail={(ids, copy) => onDropMail(folder, ids, copy)}
                onMenu={(e) => onFolderMenu(folder, e)}
              />
            );
          })}
        </div>
      )}
    </section>
  );
}
