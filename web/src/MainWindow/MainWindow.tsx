/**
 * The one top-level screen once the controller runs: the tab rail, the Mail
 * tab's sidebar, list and reading pane, the other tabs, and the dialogs over
 * them. It owns the tab, the view, the selection and the Undo step.
 */
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, SquarePen } from "lucide-react";
import { accountIdentities, LOCAL_ID } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { useData } from "../lib/data/useData";
import { errorText } from "../lib/errors/errorText";
import type { ParsedMessage } from "../lib/mime/parseMessage";
import { draftStart, replyStart, type ComposeStart, type ReplyKind } from "../lib/mime/reply";
import type { MailAccount } from "../lib/accounts/account";
import type { MailFolder, MessageRow } from "../lib/store/types";
import { classNames, useToast } from "../lib/ui";
import { AddMailboxDialog } from "../Accounts";
import { Composer, blankStart, draftStartFor, filesStart } from "../Composer";
import { MessageList } from "../MessageList";
import { MessageReader } from "../Reader/MessageReader";
import { printOpenMessage } from "../Reader/PrintCopy";
import { SettingsDialog } from "../Settings";
import { SmartMailboxEditor } from "../Editors";
import { HandoffReceiver } from "../Handoff/HandoffReceiver";
import { UpdateBanner } from "../Updates";
import { Sidebar } from "../Sidebar/Sidebar";
import { mailActions, type PickerRequest } from "./actions";
import { DeleteQuestion, type EraseTarget } from "./DeleteQuestion";
import { FileDropOverlay } from "./FileDropOverlay";
import { INBOX_VIEW, serverAccountCount, viewTitle, type MailView } from "./mailView";
import { MessageContextMenu } from "./MessageContextMenu";
import { MoveCopyPicker } from "./MoveCopyPicker";
import { SelectionPanel, type PanelAction } from "./SelectionPanel";
import { expandIds, nextSelection } from "./selection";
import { arrowTarget, useShortcuts, type ShortcutCommand } from "./shortcuts";
import { SideDialogSlot, TabSlot } from "./slots";
import { TabRail, type Tab } from "./TabRail";
import { EMPTY_WINDOW_DATA, loadWindowData, WINDOW_READS } from "./windowData";

export const OFFLINE_TEXT = "Offline — your mail is all here; what you send waits in the Outbox.";
export const NO_SENDER_TEXT = "Add a mailbox to send from first, then try again.";

type SideDialog = "add" | "settings" | "transfer";

interface ComposerState {
  start: ComposeStart;
  account: string | null;
}

interface MenuState {
  ids: number[];
  x: number;
  y: number;
}

/** Whether the browser says it is online, following its events. */
function useOnline(): boolean {
  const [online, setOnline] = useState(() => navigator.onLine !== false);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

const CONVERSATION_READ_MS = 600;

// The Contacts and Calendar tabs are chunks of their own, loaded on first use.
const ContactsTab = lazy(() => import("../Contacts"));
const CalendarTab = lazy(() => import("../Calendar"));
// So is the import and export dialog.
const TransferDialog = lazy(() => import("../Transfer"));
// And the email-to-task dialog.
const EmailToTaskDialog = lazy(() => import("../EmailToTask"));

export function MainWindow() {
  const toast = useToast();
  const online = useOnline();
  const [tab, setTab] = useState<Tab>("mail");
  const [view, setViewState] = useState<MailView>(INBOX_VIEW);
  const [selection, setSelection] = useState<number[]>([]);
  const [order, setOrder] = useState<readonly number[]>([]);
  const [groups, setGroups] = useState<ReadonlyMap<number, readonly number[]>>(new Map());
  const [composer, setComposer] = useState<ComposerState | null>(null);
  const [side, setSide] = useState<SideDialog | null>(null);
  const [question, setQuestion] = useState<EraseTarget | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [picker, setPicker] = useState<PickerRequest | null>(null);
  const [taskFrom, setTaskFrom] = useState<{ row: MessageRow; parsed: ParsedMessage; raw: Uint8Array } | null>(null);
  const closeTask = useCallback(() => setTaskFrom(null), []);
  // The smart mailbox editor: the id of the one edited, null for a new one.
  const [smartEditor, setSmartEditor] = useState<{ id: string | null } | null>(null);
  const { data, loading } = useData(loadWindowData, [], EMPTY_WINDOW_DATA, WINDOW_READS);

  const setView = useCallback((next: MailView) => {
    setViewState(next);
    setSelection([]);
  }, []);

  const live = useRef({ order, groups, selection, data });
  live.current = { order, groups, selection, data };

  const actions = useMemo(
    () =>
      mailActions({
        controller: appController,
        order: () => live.current.order,
        groups: () => live.current.groups,
        selection: () => live.current.selection,
        select: setSelection,
        accounts: () => live.current.data.accounts,
        tags: () => live.current.data.tags,
        toast,
        openPicker: setPicker,
        askErase: setQuestion,
      }),
    [toast],
  );

  const viewedFolder: MailFolder | undefined =
    view.kind === "folder" ? data.folders.find((f) => f.account === view.account && f.path === view.path) : undefined;
  const inJunk = viewedFolder?.role === "junk";

  // Opens the composer when some mailbox can send; otherwise says so and offers to add one.
  const openComposer = useCallback(
    async (start: ComposeStart): Promise<boolean> => {
      try {
        const accounts = await appController().store.accounts<{ id: string; smtp?: unknown }>();
        if (accounts.some((a) => a.id !== LOCAL_ID && a.smtp != null)) {
          setComposer({ start, account: null });
          return true;
        }
      } catch (e) {
        toast(errorText(e), "err");
        return false;
      }
      toast(NO_SENDER_TEXT, "err");
      setSide("add");
      return false;
    },
    [toast],
  );

  // A draft opened again by its row id (the list's double-click, Undo Send); one composer at a time, so an open one keeps its place.
  const composerOpen = useRef(false);
  composerOpen.current = composer != null;
  const openDraft = useCallback(
    async (id: number) => {
      try {
        const start = await draftStartFor(id);
        if (!start) throw new Error("The draft is gone.");
        if (composerOpen.current) toast("It is back in Drafts");
        else setComposer({ start, account: start.account ?? null });
      } catch (e) {
        toast(errorText(e), "err");
      }
    },
    [toast],
  );

  // Decided on the stored mailboxes: the window's own list is empty until it has been read.
  const write = () => {
    const account = view.kind === "folder" ? view.account : null;
    void appController()
      .store.accounts()
      .then(
        (accounts) => {
          if (serverAccountCount(accounts) === 0) setSide("add");
          else setComposer({ start: blankStart(), account });
        },
        (e: unknown) => toast(errorText(e), "err"),
      );
  };

  const reply = (kind: ReplyKind, row: MessageRow, parsed: ParsedMessage) => {
    const accounts = data.accounts;
    const account: MailAccount | undefined = row.account !== LOCAL_ID ? accounts.find((a) => a.id === row.account) : accounts.find((a) => a.id !== LOCAL_ID);
    if (!account) {
      setSide("add");
      return;
    }
    setComposer({ start: replyStart(kind, row, parsed, accountIdentities(account)), account: account.id });
  };

  // First start: with nothing but the empty built-in mailbox, "Add a mailbox" opens by itself, once.
  const firstStart = useRef(false);
  useEffect(() => {
    if (loading || firstStart.current) return;
    firstStart.current = true;
    const local = data.folders.some((f) => f.account === LOCAL_ID);
    if (serverAccountCount(data.accounts) === 0 && !local) setSide("add");
  }, [loading, data]);

  // A conversation opened alone is read back after a moment and marked read when any member is unread.
  useEffect(() => {
    if (selection.length !== 1) return;
    const members = groups.get(selection[0]!);
    if (!members || members.length < 2) return;
    const timer = setTimeout(() => {
      const c = appController();
      void Promise.all(members.map((id) => c.store.get(id)))
        .then((rows) => (rows.some((r) => r && !r.seen) ? c.setFlag(members, "seen", true) : undefined))
        .catch((e: unknown) => toast(errorText(e), "err"));
    }, CONVERSATION_READ_MS);
    return () => clearTimeout(timer);
  }, [selection, groups, toast]);

  const onShortcut = (command: ShortcutCommand) => {
    switch (command.do) {
      case "delete":
      case "erase":
        void actions.runAction(command.do);
        break;
      case "undo":
        void actions.undo();
        break;
      case "selectAll":
        setSelection([...order]);
        break;
      case "print":
        // Several selected messages print nothing: only the one open in the reader has a print copy.
        if (selection.length === 1) printOpenMessage();
        break;
      case "junk":
        void actions.runAction(inJunk ? "notjunk" : "junk");
        break;
      case "down":
      case "up": {
        const next = arrowTarget(order, selection, command.do === "down");
        if (next != null) setSelection([next]);
        break;
      }
      case "clear":
        setSelection([]);
        break;
      case "tag":
        void actions.tagKey(command.digit);
        break;
    }
  };

  useShortcuts(
    () => tab === "mail" && composer == null && side == null && question == null && smartEditor == null,
    () => live.current.selection.length,
    onShortcut,
  );

  const onPanel = async (action: PanelAction) => {
    if (action === "delete" || action === "archive" || action === "junk") {
      void actions.runAction(action);
      return;
    }
    const ids = expandIds(selection, groups);
    try {
      if (action === "star") await appController().setFlag(ids, "flagged", true);
      else await appController().setFlag(ids, "seen", action === "read");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const onDropMail = (accountId: string, folder: MailFolder, ids: number[], copy: boolean) => {
    void actions.moveOrCopy(expandIds(ids, groups), accountId, folder, copy ? "copy" : "move");
  };

  const title = viewTitle(view, data);
  const colours = useMemo(() => new Map(data.accounts.map((a) => [a.id, a.colour])), [data.accounts]);
  const empty =
    viewedFolder && (viewedFolder.role === "trash" || viewedFolder.role === "junk")
      ? (() => {
          const name = viewedFolder.role === "trash" ? "Trash" : "Junk";
          return { label: `Empty ${name}`, run: () => setQuestion({ account: viewedFolder.account, path: viewedFolder.path, name }) } as const;
        })()
      : null;

  // A narrow window shows the reader in place of the list while one message is open.
  const reading = selection.length === 1;
  const mailTab = (
    <div className="flex h-full min-w-0">
      <Sidebar base={data} view={view} onView={setView} onDropMail={onDropMail} onSmartEditor={(id) => setSmartEditor({ id })} />
      <div className={classNames("min-w-0 flex-1 border-r border-line lg:max-w-sm xl:max-w-md", reading && "hidden lg:block")}>
        <MessageList
          view={view}
          title={title}
          selected={selection}
          onSelect={setSelection}
          onOrder={setOrder}
          onGroups={setGroups}
          onDelete={(ids) => void actions.runAction("delete", ids)}
          onMenu={(ids, point) => setMenu({ ids, x: point.x, y: point.y })}
          onEmpty={empty}
          onOpenDraft={(id) => void openDraft(id)}
          colours={colours}
          onFollowUps={() => setView({ kind: "followup" })}
          onWrite={write}
        />
      </div>
      <div className={classNames("min-w-0 flex-1 flex-col", reading ? "flex" : "hidden lg:flex")}>
        <div className="flex items-center justify-end gap-2 border-b border-line px-3 py-2">
          {reading && (
            <button type="button" className="btn-ghost mr-auto lg:hidden" onClick={() => setSelection([])}>
              <ArrowLeft size={15} aria-hidden />
              Back to the list
            </button>
          )}
          <button type="button" className="btn-primary" onClick={write}>
            <SquarePen size={15} aria-hidden />
            Write
          </button>
        </div>
        <div className="min-h-0 flex-1">
          {selection.length === 1 ? (
            <MessageReader
              id={selection[0]!}
              onReply={reply}
              onEditDraft={(row, parsed) => setComposer({ start: draftStart(row, parsed), account: row.account })}
              onAct={(kind, ids) => void actions.runAction(kind, ids)}
              onOpen={(id) => setSelection([id])}
              canTask
              onTask={(row, parsed, raw) => setTaskFrom({ row, parsed, raw })}
              onReminded={(id) => {
                const next = nextSelection(order, [id]);
                setSelection(next == null ? [] : [next]);
              }}
            />
          ) : selection.length > 1 ? (
            <SelectionPanel ids={selection} tagIds={expandIds(selection, groups)} onAct={(a) => void onPanel(a)} />
          ) : (
            <p className="t-meta flex h-full items-center justify-center">Choose a message to read it.</p>
          )}
        </div>
      </div>
    </div>
  );

  return (
    <div id="main-window" data-ready="true" className="flex h-full flex-col bg-surface">
      <UpdateBanner />
      <HandoffReceiver composerOpen={composer != null} openComposer={openComposer} />
      {!online && (
        <div role="status" className="shrink-0 bg-accent-100 px-4 py-1.5 text-center text-sm text-accent-900 dark:bg-accent-900 dark:text-accent-100">
          {OFFLINE_TEXT}
        </div>
      )}
      <div className="flex min-h-0 flex-1">
        <TabRail tab={tab} onTab={setTab} onAddMailbox={() => setSide("add")} onTransfer={() => setSide("transfer")} onSettings={() => setSide("settings")} />
        <main className="min-w-0 flex-1">
          {tab === "mail" ? (
            mailTab
          ) : tab === "contacts" ? (
            <Suspense fallback={<TabSlot />}>
              <ContactsTab onWrite={(to) => void openComposer({ ...blankStart(), to })} />
            </Suspense>
          ) : (
            <Suspense fallback={<TabSlot />}>
              <CalendarTab />
            </Suspense>
          )}
        </main>
      </div>

      <FileDropOverlay
        enabled={tab !== "contacts" && composer == null}
        onFiles={(files) => {
          void openComposer(filesStart(files));
        }}
      />
      {menu && (
        <MessageContextMenu
          x={menu.x}
          y={menu.y}
          inJunk={inJunk}
          tagIds={expandIds(menu.ids, groups)}
          tagCount={data.tags.length}
          onClose={() => setMenu(null)} onAct={(action) => void actions.runAction(action, menu.ids)} />
      )}
      {picker && (
        <MoveCopyPicker
          mode={picker.mode}
          count={picker.ids.length}
          from={picker.from}
          accounts={data.accounts}
          folders={data.folders}
          namespaces={data.namespaces}
          onClose={() => setPicker(null)}
          onPick={(account, folder) => void actions.moveOrCopy(picker.ids, account.id, folder, picker.mode)}
        />
      )}
      {smartEditor && (
        <SmartMailboxEditor
          box={data.smart.find((b) => b.id === smartEditor.id) ?? null}
          accounts={data.accounts}
          onClose={() => setSmartEditor(null)}
          onSaved={(id) => {
            setSmartEditor(null);
            setView({ kind: "smart", id });
          }}
        />
      )}
      {question && <DeleteQuestion target={question} onClose={() => setQuestion(null)} onConfirm={() => void actions.erase(question)} />}
      {composer && (
        <Composer start={composer.start} accountId={composer.account} onClose={() => setComposer(null)} onReopen={(id) => void openDraft(id)} />
      )}
      {side === "add" && (
        <AddMailboxDialog
          onClose={() => setSide(null)}
          onAdded={() => {
            setSide(null);
            setView(INBOX_VIEW);
          }}
        />
      )}
      {taskFrom && (
        <Suspense fallback={<SideDialogSlot title="Make an Varnoke task" onClose={closeTask} />}>
          <EmailToTaskDialog row={taskFrom.row} parsed={taskFrom.parsed} raw={taskFrom.raw} onClose={closeTask} />
        </Suspense>
      )}
      {side === "settings" && <SettingsDialog onClose={() => setSide(null)} />}
      {side === "transfer" && (
        <Suspense fallback={<SideDialogSlot title="Import and export" onClose={() => setSide(null)} />}>
          <TransferDialog
            onClose={() => setSide(null)}
            onOpen={(next) => {
              setSide(null);
              setTab("mail");
              setView(next);
            }}
          />
        </Suspense>
      )}
    </div>
  );
}
