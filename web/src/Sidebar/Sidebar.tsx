/**
 * The left pane of the Mail tab: the views across every mailbox, the tags in
 * use, the smart mailboxes and each account with its folders. Choosing a row
 * sets the view; folder and tag rows take dragged messages.
 */
import { useState, type MouseEvent } from "react";
import { AlarmClock, ChevronDown, ChevronRight, Crown, Inbox, MailOpen, Plus, Reply, Send, Sparkles, Star, Tag } from "lucide-react";
import type { MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { errorText } from "../lib/errors/errorText";
import { useData } from "../lib/data/useData";
import { deleteSmartMailbox, starColour, type MailTag, type SmartMailbox } from "../lib/marks";
import type { MailFolder } from "../lib/store/types";
import { MenuItem, PointMenu, useToast } from "../lib/ui";
import { INBOX_VIEW, sameView, type MailView } from "../MainWindow/mailView";
import type { WindowData } from "../MainWindow/windowData";
import { AccountSection } from "./AccountSection";
import { EMPTY_SIDEBAR, loadSidebarData, SIDEBAR_READS } from "./data";
import { FolderDialog, type FolderDialogKind } from "./FolderDialog";
import { FolderMenu } from "./FolderMenu";
import { SidebarRow } from "./SidebarRow";

export interface SidebarProps {
  /** The main window's accounts, folders, prefixes, VIPs, smart mailboxes and tags. */
  base: WindowData;
  view: MailView;
  onView: (view: MailView) => void;
  onDropMail: (accountId: string, folder: MailFolder, ids: number[], copy: boolean) => void;
  /** Opens the smart mailbox editor (null: a new one); without it the editor is not offered. */
  onSmartEditor?: (id: string | null) => void;
}

interface FolderTask {
  kind: FolderDialogKind;
  account: MailAccount;
  folder: MailFolder | null;
}

function Heading({ children, action }: { children: string; action?: React.ReactNode }) {
  return (
    <div className="mt-4 flex items-center justify-between px-2 pb-0.5">
      <h3 className="text-xs font-semibold uppercase tracking-wide text-muted">{children}</h3>
      {action}
    </div>
  );
}

export function Sidebar({ base, view, onView, onDropMail, onSmartEditor }: SidebarProps) {
  const toast = useToast();
  const { data } = useData(() => loadSidebarData(base), [base], EMPTY_SIDEBAR, SIDEBAR_READS);
  const [vipsOpen, setVipsOpen] = useState(false);
  const [folderMenu, setFolderMenu] = useState<{ account: MailAccount; folder: MailFolder; x: number; y: number } | null>(null);
  const [smartMenu, setSmartMenu] = useState<{ box: SmartMailbox; x: number; y: number } | null>(null);
  const [task, setTask] = useState<FolderTask | null>(null);

  const row = (target: MailView) => ({ active: sameView(view, target), onClick: () => onView(target) });

  const dropOnTag = async (tag: MailTag, ids: number[]) => {
    try {
      await appController().tag(ids, tag.key, true);
      toast(`Tagged ${tag.name}`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const deleteSmart = async (box: SmartMailbox) => {
    try {
      await deleteSmartMailbox(appController().store.sql, box.id);
      if (view.kind === "smart" && view.id === box.id) onView(INBOX_VIEW);
      appController().changed();
      toast(`Deleted the Smart Mailbox ${box.name}. The mail in it is where it was.`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const foldersOf = (id: string) => data.folders.filter((f) => f.account === id);
  const colouredStars = data.stars.length > 1;

  return (
    <nav aria-label="Mailboxes" className="panel-scroll hidden h-full w-56 shrink-0 overflow-y-auto border-r border-line bg-surface-sunken px-2 py-3 md:block">
      <div className="space-y-px">
        <SidebarRow {...row(INBOX_VIEW)} icon={Inbox} label={data.serverAccounts > 1 ? "All inboxes" : "Inbox"} count={data.inboxUnread} />
        <SidebarRow {...row({ kind: "unread" })} icon={MailOpen} label="Unread" />
        <SidebarRow {...row({ kind: "starred" })} icon={Star} label="Starred" />
        {colouredStars &&
          data.stars.map((s) => {
            const colour = starColour(s.colour);
            return <SidebarRow key={s.colour} {...row({ kind: "starred", colour: s.colour })} icon={Star} colour={colour.hex} label={colour.name} count={s.n} depth={1} />;
          })}
        {data.vips.length > 0 && (
          <>
            <div className="flex items-center">
              <button
                type="button"
                className="btn-ghost shrink-0 p-0.5"
                aria-expanded={vipsOpen}
                aria-label={vipsOpen ? "Hide each VIP" : "Show each VIP"}
                onClick={() => setVipsOpen((o) => !o)}
              >
                {vipsOpen ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
              </button>
              <div className="min-w-0 flex-1">
                <SidebarRow {...row({ kind: "vip" })} icon={Crown} label="VIPs" />
              </div>
            </div>
            {vipsOpen &&
              data.vips.map((v) => (
                <SidebarRow key={v.address} {...row({ kind: "vip", address: v.address })} icon={Crown} label={v.name || v.address} hint={v.address} depth={1} />
              ))}
          </>
        )}
        {data.reminders > 0 && <SidebarRow {...row({ kind: "reminders" })} icon={AlarmClock} label="Remind Me" count={data.reminders} />}
        {data.followUps > 0 && <SidebarRow {...row({ kind: "followup" })} icon={Reply} label="Follow Up" count={data.followUps} />}
        {data.outbox > 0 && <SidebarRow {...row({ kind: "outbox" })} icon={Send} label="Outbox" count={data.outbox} />}
      </div>

      {data.tags.length > 0 && (
        <>
          <Heading>Tags</Heading>
          <div className="space-y-px">
            {data.tags.map(({ tag, n }) => (
              <SidebarRow
                key={tag.key}
                {...row({ kind: "tag", key: tag.key })}
                icon={Tag}
                colour={tag.colour}
                label={tag.name}
                count={n}
                onDropMail={(ids) => void dropOnTag(tag, ids)}
              />
            ))}
          </div>
        </>
      )}

      <Heading
        action={
          onSmartEditor && (
            <button type="button" className="btn-ghost p-0.5" aria-label="New Smart Mailbox" title="New Smart Mailbox" onClick={() => onSmartEditor(null)}>
              <Plus size={14} aria-hidden />
            </button>
          )
        }
      >
        Smart Mailboxes
      </Heading>
      {data.smart.length === 0 ? (
        <p className="t-micro px-2">Saved searches that fill themselves. Press + to make one.</p>
      ) : (
        <div className="space-y-px">
          {data.smart.map((box) => (
            <SidebarRow
              key={box.id}
              {...row({ kind: "smart", id: box.id })}
              icon={Sparkles}
              label={box.name}
              onMenu={(e: MouseEvent) => setSmartMenu({ box, x: e.clientX, y: e.clientY })}
            />
          ))}
        </div>
      )}

      {data.accounts.map((account) => (
        <AccountSection
          key={account.id}
          account={account}
          folders={foldersOf(account.id)}
          namespace={data.namespaces[account.id]}
          view={view}
          onView={onView}
          onDropMail={(folder, ids, copy) => onDropMail(account.id, folder, ids, copy)}
          onNewFolder={() => setTask({ kind: "new", account, folder: null })}
          onFolderMenu={(folder, e) => setFolderMenu({ account, folder, x: e.clientX, y: e.clientY })}
        />
      ))}
      {data.serverAccounts === 0 && (
        <p className="t-meta mt-4 px-2">Add a mailbox to start. Your mail is kept on this computer and goes nowhere else.</p>
      )}

      {folderMenu && (
        <FolderMenu
          x={folderMenu.x}
          y={folderMenu.y}
          hasRole={folderMenu.folder.role != null}
          onClose={() => setFolderMenu(null)}
          onPick={(kind) => setTask({ kind, account: folderMenu.account, folder: folderMenu.folder })}
        />
      )}
      {smartMenu && (
        <PointMenu label="Smart Mailbox" x={smartMenu.x} y={smartMenu.y} keepRight={200} keepBottom={90} onClose={() => setSmartMenu(null)}>
          {onSmartEditor && (
            <MenuItem
              onClick={() => {
                setSmartMenu(null);
                onSmartEditor(smartMenu.box.id);
              }}
            >
              Edit…
            </MenuItem>
          )}
          <MenuItem
            danger
            onClick={() => {
              setSmartMenu(null);
              void deleteSmart(smartMenu.box);
            }}
          >
            Delete
          </MenuItem>
        </PointMenu>
      )}
      {task && (
        <FolderDialog
          kind={task.kind}
          account={task.account}
          folder={task.folder}
          folders={foldersOf(task.account.id)}
          onClose={() => setTask(null)}
          onView={onView}
        />
      )}
    </nav>
  );
}
