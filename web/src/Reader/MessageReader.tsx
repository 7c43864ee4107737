/**
 * The reading pane: the one selected message with its toolbar, header,
 * banners, body and attachments, and the hidden copy it prints from.
 */
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  Archive,
  ChevronDown,
  Crown,
  Download,
  FileDown,
  FolderInput,
  Forward,
  ListTodo,
  Mail,
  MailOpen,
  MoreHorizontal,
  PenLine,
  Printer,
  Reply,
  ReplyAll,
  ShieldAlert,
  ShieldCheck,
  Star,
  Trash2,
  X,
} from "lucide-react";
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { desktop } from "../lib/controller/desktop";
import { useData } from "../lib/data/useData";
import { useDarkMode } from "../lib/data/useDarkMode";
import { fullDateTime, formatBytes } from "../lib/format/format";
import { parseMessage, type MessageAttachmentPart, type ParsedMessage } from "../lib/mime/parseMessage";
import type { ReplyKind } from "../lib/mime/reply";
import type { MailFolder, MessageRow } from "../lib/store/types";
import { BLOCKED_KEY, STAR_COLOURS, blockSender, isMuted, isVip, keywordDisplayName, listTags, setMuted, setVip, starColour, type MailTag } from "../lib/marks";
import { readAuthResults } from "../lib/senders";
import { addSenderToContacts, personByEmail } from "../lib/contacts/addressBook";
import { Dropdown, MenuItem, Spinner, classNames, useToast } from "../lib/ui";
import { RuleFromMessage } from "../Editors";
import { MessageBody } from "./MessageBody";
import { PrintCopy, printOpenMessage } from "./PrintCopy";
import { ReaderBanners, invitationText } from "./ReaderBanners";
import { messageHeaders } from "./banners/headers";
import { MUTED_SCOPE } from "./banners/MutedNote";
import { askUnsubscribe, unsubscribeInfo } from "./banners/UnsubscribeBanner";
import { folderDisplayName, folderOrder } from "../Sidebar/folders";
import { accountPrefix } from "../Sidebar/namespace";
import { safeFileName } from "./safeFileName";

/** An action the reader asks the window to run on the message (or on `ids`). */
export type ReaderActionKind = "delete" | "erase" | "archive" | "junk" | "notjunk" | "moveTo" | "copyTo";
/** A folder of the message's account to move it to. */
export interface FolderTarget {
  path: string;
  name: string;
}

export interface MessageReaderProps {
  id: number;
  onReply: (kind: ReplyKind, row: MessageRow, parsed: ParsedMessage) => void;
  onEditDraft: (row: MessageRow, parsed: ParsedMessage) => void;
  onAct: (kind: ReaderActionKind | FolderTarget, ids?: number[]) => void;
  onTask?: (row: MessageRow, parsed: ParsedMessage, raw: Uint8Array) => void;
  canTask?: boolean;
  /** Opens another message of the conversation. */
  onOpen: (id: number) => void;
  /** A reminder was set on the message: the window moves on. */
  onReminded: (id: number) => void;
}

interface AccountData {
  account: MailAccount | null;
  folders: MailFolder[];
  /** The account's namespace prefix ("" for none). */
  prefix: string;
}

interface Reading {
  id: number;
  parsed: ParsedMessage | null;
  raw: Uint8Array | null;
  error: string | null;
}

const SEEN_AFTER_MS = 600;

async function loadAccount(id: string | null): Promise<AccountData> {
  if (id === null) return { account: null, folders: [], prefix: "" };
  const store = appController().store;
  const [account, folders] = await Promise.all([store.account<MailAccount>(id), store.folders(id)]);
  return { account, folders, prefix: await accountPrefix(id, folders) };
}

interface SenderFacts {
  address: string | null;
  vip: boolean;
  known: boolean;
}

async function loadSender(address: string | null): Promise<SenderFacts> {
  if (!address) return { address, vip: false, known: false };
  const sql = appController().store.sql;
  const [vip, person] = await Promise.all([isVip(sql, address), personByEmail(sql, address).catch(() => null)]);
  return { address, vip, known: person !== null };
}

/** Attachments listed under the body: not shown inside it, and not an invitation's own calendar part. */
export function shownAttachments(parsed: ParsedMessage, hasInvite: boolean): MessageAttachmentPart[] {
  return parsed.attachments.filter((a) => {
    if (a.inline) return false;
    const type = a.mimeType.toLowerCase();
    return !(hasInvite && (type.startsWith("text/calendar") || type.startsWith("application/ics")));
  });
}

function personText(name: string | null, address: string | null): string {
  return name || address || "";
}

export function MessageReader({ id, onReply, onEditDraft, onAct, onTask, canTask, onOpen }: MessageReaderProps) {
  const toast = useToast();
  const dark = useDarkMode();
  const { data: loaded, loading } = useData(() => appController().store.get(id), [id], null as MessageRow | null, [scope.message(id)]);
  const row = loaded?.id === id ? loaded : null;
  const rowAccount = row?.account ?? null;
  // The account and its folders load beside the message itself: only the toolbar needs them.
  const { data: accountData } = useData(() => loadAccount(rowAccount), [rowAccount], { account: null, folders: [], prefix: "" } as AccountData, [
    scope.accounts(),
    scope.account(rowAccount ?? undefined),
  ]);
  const { account, folders, prefix } =
    accountData.account?.id === rowAccount ? accountData : { account: null, folders: [] as MailFolder[], prefix: "" };


  const [reading, setReading] = useState<Reading>({ id, parsed: null, raw: null, error: null });
  const [shownHtml, setShownHtml] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  // The message the rule-from-message editor was opened for: it closes when another message is shown.
  const [ruleFor, setRuleFor] = useState<number | null>(null);
  // The sender as the editor takes it, kept while the row is only re-read, so the open editor keeps what was typed.
  const senderAccount = row?.account ?? "";
  const senderFromName = row?.from_name ?? null;
  const senderAddr = row?.from_addr ?? null;
  const ruleSender = useMemo(
    () => ({ account: senderAccount, from_name: senderFromName, from_addr: senderAddr }),
    [senderAccount, senderFromName, senderAddr],
  );

  // Read the message whenever the row, its file or its headers-only state changes.
  const file = row?.file ?? null;
  const headersOnly = row?.headers_only ?? 0;
  const present = row !== null;
  useEffect(() => {
    if (!present) return;
    let current = true;
    setReading({ id, parsed: null, raw: null, error: null });
    (async () => {
      const raw = file === null ? null : await appController().store.files.get(file).catch(() => null);
      if (!raw) throw new Error("The message file is missing from this computer.");
      return { raw, parsed: await parseMessage(raw) };
    })().then(
      ({ raw, parsed }) => current && setReading({ id, parsed, raw, error: null }),
      (e: unknown) => current && setReading({ id, parsed: null, raw: null, error: errorText(e) }),
    );
    return () => {
      current = false;
    };
  }, [id, file, headersOnly, present]);

  // An unread message is marked read once it has been shown for a moment.
  const unread = row !== null && !row.seen;
  useEffect(() => {
    if (!unread || rowAccount === null) return;
    const timer = setTimeout(() => {
      appController()
        .setFlag([id], "seen", true)
        .catch(() => undefined);
    }, SEEN_AFTER_MS);
    return () => clearTimeout(timer);
  }, [id, unread, rowAccount]);

  const parsed = reading.id === id ? reading.parsed : null;
  const raw = reading.id === id ? reading.raw : null;
  const loadError = reading.id === id ? reading.error : null;
  // Facts about the sender are read once the message itself is, so they never hold up the body.
  const sender = parsed !== null || loadError !== null ? (row?.from_addr ?? null) : null;
  const { data: senderData } = useData(() => loadSender(sender), [sender], { address: null, vip: false, known: true } as SenderFacts, [
    scope.message(id),
  ]);
  const facts = sender !== null && senderData.address === sender ? senderData : { address: sender, vip: false, known: true };
  const onShown = useCallback((html: string | null) => setShownHtml(html), []);
  const conversation = row ? `${row.id}\u0000${row.thread_key ?? ""}\u0000${row.message_id ?? ""}` : "";
  const { data: mutedData } = useData(
    async () => ({ conversation, muted: row !== null && (await isMuted(appController().store.sql, row)) }),
    [conversation],
    { conversation: "", muted: false },
    [scope.message(id), MUTED_SCOPE],
  );
  const muted = mutedData.conversation === conversation && mutedData.muted;

  const folder = row ? folders.find((f) => f.path === row.folder) ?? null : null;
  const role = folder?.role ?? null;
  const inJunk = role === "junk";
  const invite = row?.invite != null;
  const attachments = useMemo(() => (parsed ? shownAttachments(parsed, invite) : []), [parsed, invite]);
  const calendarText = useMemo(() => (parsed && invite ? invitationText(parsed) : null), [parsed, invite]);

  if (!row) {
    if (loading && loaded === null) return <div className="h-full" aria-busy="true" />;
    return (
      <div className="flex h-full items-center justify-center p-6 text-sm text-muted">This message is no longer here.</div>
    );
  }

  const server = row.account !== LOCAL_ID && account?.imap != null;
  const archive = folders.find((f) => f.role === "archive");
  const junkFolder = folders.find((f) => f.role === "junk");
  const others = folderOrder(
    folders.filter((f) => f.path !== row.folder),
    prefix,
  );
  const decode = row.account !== LOCAL_ID;

  const run = async (what: () => Promise<unknown>) => {
    try {
      await what();
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  const toggle = (field: "seen" | "flagged", on: boolean) => run(() => appController().setFlag([row.id], field, on));

  const saveEml = () =>
    run(async () => {
      if (!raw) return;
      const path = await desktop.saveFile(`${safeFileName(row.subject)}.eml`, raw);
      if (path) toast("Saved");
    });

  const download = () =>
    run(async () => {
      setFetching(true);
      try {
        const bytes = await appController().fetchWhole(row.id);
        if (!bytes) throw new Error("The whole message could not be downloaded.");
        appController().changed(scope.message(row.id));
      } finally {
        setFetching(false);
      }
    });

  const senderName = row.from_name || row.from_addr || "";
  const outgoing = role === "sent" || role === "drafts";
  const sql = appController().store.sql;
  const menuItems: { label: string; run: () => Promise<void> }[] = [];
  if (row.remind_at != null) {
    menuItems.push({
      label: "Take the reminder off",
      run: async () => {
        await appController().remind([row.id], null);
        toast("Reminder taken off");
      },
    });
  }
  menuItems.push(
    muted
      ? {
          label: "Unmute this conversation",
          run: async () => {
            await setMuted(sql, row, false);
            appController().changed();
            toast("Conversation unmuted");
          },
        }
      : {
          label: "Mute this conversation",
          run: async () => {
            await setMuted(sql, row, true);
            appController().changed();
            toast("Conversation muted: what comes in it gives no notification");
          },
        },
  );
  if (row.from_addr && !outgoing) {
    const address = row.from_addr;
    menuItems.push(
      facts.vip
        ? {
            label: `Remove ${senderName} from VIPs`,
            run: async () => {
              await setVip(sql, address, row.from_name, false);
              appController().changed();
              toast(`${senderName} is not a VIP any more`);
            },
          }
        : {
            label: `Add ${senderName} to VIPs`,
            run: async () => {
              await setVip(sql, address, row.from_name, true);
              appController().changed();
              toast(`${senderName} is a VIP`);
            },
          },
    );
    if (!facts.known) {
      menuItems.push({
        label: `Add ${senderName} to Contacts`,
        run: async () => {
          await addSenderToContacts(sql, row.from_name, address);
          appController().changed(scope.message(row.id));
          toast(`Added ${senderName} to Contacts`);
        },
      });
    }
  }
  const blockItems: { label: string; run: () => Promise<void> }[] = [];
  if (server && row.from_addr) {
    const address = row.from_addr.toLowerCase();
    const block = (entry: string, who: string) => async () => {
      if (!(await blockSender(sql, entry))) return;
      appController().changed(scope.settings(BLOCKED_KEY));
      toast(`Blocked ${entry}: new mail from ${who} goes to the Trash`);
      onAct("delete", [row.id]);
    };
    blockItems.push({ label: `Block ${address}`, run: block(address, "them") });
    const domain = address.slice(address.indexOf("@") + 1);
    if (address.includes("@") && domain !== "") blockItems.push({ label: `Block everyone at ${domain}`, run: block(`@${domain}`, "there") });
    if (!inJunk && unsubscribeInfo(parsed)) blockItems.push({ label: "Unsubscribe…", run: async () => askUnsubscribe(row.id) });
  }
  const applyRules = async () => {
    const done = await appController().applyRules([row.id]);
    toast(done.moved > 0 ? "Rules applied: the message was moved" : done.matched > 0 ? "Rules applied" : "No rule matches this message");
  };

  const to = row.recipients.filter((r) => r.kind === "to");
  const cc = row.recipients.filter((r) => r.kind === "cc");

  return (
    <article aria-label="Message" data-message-id={row.id} className="flex h-full min-h-0 flex-col bg-surface">
      <div role="toolbar" aria-label="Message actions" className="flex flex-wrap items-center gap-1 border-b border-line px-3 py-2">
        {row.draft && server && (
          <ToolButton label="Continue writing" icon={<PenLine size={15} />} text disabled={!parsed} onClick={() => parsed && onEditDraft(row, parsed)} />
        )}
        {!row.draft && server && (
          <>
            <ToolButton label="Reply" icon={<Reply size={15} />} text disabled={!parsed} onClick={() => parsed && onReply("reply", row, parsed)} />
            <ToolButton label="Reply all" icon={<ReplyAll size={15} />} text disabled={!parsed} onClick={() => parsed && onReply("all", row, parsed)} />
          </>
        )}
        <ToolButton label="Forward" icon={<Forward size={15} />} text disabled={!parsed} onClick={() => parsed && onReply("forward", row, parsed)} />
        <span className="mx-1 h-5 w-px bg-line" aria-hidden="true" />
        {archive && archive.path !== row.folder && <ToolButton label="Archive" icon={<Archive size={15} />} onClick={() => onAct("archive", [row.id])} />}
        <Dropdown
          width={240}
          trigger={({ open, toggle: flip }) => (
            <ToolButton label="Move to" icon={<FolderInput size={15} />} expanded={open} onClick={flip} />
          )}
        >
          {(close) =>
            others.map((f) => (
              <MenuItem
                key={f.path}
                onClick={() => {
                  close();
                  onAct({ path: f.path, name: folderDisplayName(f, decode) }, [row.id]);
                }}
              >
                {f.path}
              </MenuItem>
            ))
          }
        </Dropdown>
        <ToolButton label="Delete" hint="Delete (Backspace)" icon={<Trash2 size={15} />} onClick={() => onAct("delete", [row.id])} />
        {inJunk ? (
          <ToolButton label="Not junk" hint="Not junk (Ctrl+Shift+J)" icon={<ShieldCheck size={15} />} onClick={() => onAct("notjunk", [row.id])} />
        ) : (
          junkFolder && <ToolButton label="Junk" hint="Junk (Ctrl+Shift+J)" icon={<ShieldAlert size={15} />} onClick={() => onAct("junk", [row.id])} />
        )}
        <ToolButton
          label={row.seen ? "Mark as unread" : "Mark as read"}
          icon={row.seen ? <Mail size={15} /> : <MailOpen size={15} />}
          onClick={() => void toggle("seen", !row.seen)}
        />
        <ToolButton
          label={row.flagged ? "Unstar" : "Star"}
          icon={<Star size={15} style={row.flagged ? { color: starColour(row.flag_colour).hex, fill: starColour(row.flag_colour).hex } : undefined} />}
          onClick={() => void toggle("flagged", !row.flagged)}
        />
        <Dropdown
          width={200}
          trigger={({ open, toggle: flip }) => <ToolButton label="Star colour" icon={<ChevronDown size={13} />} expanded={open} onClick={flip} />}
        >
          {(close) => (
            <>
              {STAR_COLOURS.map((c) => (
                <MenuItem
                  key={c.index}
                  selected={row.flagged && (row.flag_colour ?? 0) === c.index}
                  icon={<Star size={14} style={{ color: c.hex, fill: c.hex }} />}
                  onClick={() => {
                    close();
                    void run(() => appController().setFlagColour([row.id], c.index));
                  }}
                >
                  {c.name}
                </MenuItem>
              ))}
              {row.flagged && (
                <MenuItem
                  onClick={() => {
                    close();
                    void toggle("flagged", false);
                  }}
                >
                  No star
                </MenuItem>
              )}
            </>
          )}
        </Dropdown>
        <Dropdown
          width={280}
          trigger={({ open, toggle: flip }) => <ToolButton label="More" icon={<MoreHorizontal size={15} />} expanded={open} onClick={flip} />}
        >
          {(close) => (
            <>
              {menuItems.length > 0 && (
                <>
                  {menuItems.map((item) => (
                    <MenuItem
                      key={item.label}
                      onClick={() => {
                        close();
                        void run(item.run);
                      }}
                    >
                      {item.label}
                    </MenuItem>
                  ))}
                  <div role="separator" className="my-1 border-t border-line" />
                </>
              )}
              <MenuItem
                onClick={() => {
                  close();
                  onAct("moveTo", [row.id]);
                }}
              >
                Move to…
              </MenuItem>
              <MenuItem
                onClick={() => {
                  close();
                  onAct("copyTo", [row.id]);
                }}
              >
                Copy to…
              </MenuItem>
              {row.from_addr && (
                <>
                  <div role="separator" className="my-1 border-t border-line" />
                  <MenuItem
                    onClick={() => {
                      close();
                      setRuleFor(row.id);
                    }}
                  >
                    Make a rule from this message…
                  </MenuItem>
                </>
              )}
              {!row.from_addr && <div role="separator" className="my-1 border-t border-line" />}
              <MenuItem
                onClick={() => {
                  close();
                  void run(applyRules);
                }}
              >
                Apply rules to this message
              </MenuItem>
              {blockItems.length > 0 && <div role="separator" className="my-1 border-t border-line" />}
              {blockItems.map((item) => (
                <MenuItem
                  key={item.label}
                  danger
                  onClick={() => {
                    close();
                    void run(item.run);
                  }}
                >
                  {item.label}
                </MenuItem>
              ))}
            </>
          )}
        </Dropdown>
        <span className="ml-auto flex items-center gap-1">
          {canTask && onTask && (
            <ToolButton label="Make a task" icon={<ListTodo size={15} />} disabled={!parsed || !raw} onClick={() => parsed && raw && onTask(row, parsed, raw)} />
          )}
          <ToolButton label="Print" hint="Print (Ctrl+P)" icon={<Printer size={15} />} disabled={!parsed} onClick={printOpenMessage} />
          <ToolButton label="Save as .eml" icon={<FileDown size={15} />} disabled={!raw} onClick={() => void saveEml()} />
        </span>
      </div>

      <div className="panel-scroll min-h-0 flex-1 space-y-3 overflow-y-auto px-5 py-4">
        <header className="flex flex-col gap-1">
          <h2 className="t-page break-words text-lg font-semibold text-body">{row.subject || "(no subject)"}</h2>
          <div className="flex flex-wrap items-baseline gap-x-2 text-sm">
            <span className="font-medium text-body">{personText(row.from_name, row.from_addr)}</span>
            {facts.vip && <Crown size={14} aria-label="VIP" className="self-center text-amber-500" />}
            {row.from_name && row.from_addr && <span className="text-muted">&lt;{row.from_addr}&gt;</span>}
            <time className="ml-auto shrink-0 text-xs text-muted" dateTime={new Date(row.date).toISOString()}>
              {fullDateTime(row.date)}
            </time>
          </div>
          <div className="text-xs text-muted">
            To {to.length > 0 ? to.map((r) => personText(r.name, r.address)).join(", ") : "—"}
            {cc.length > 0 && ` · Cc ${cc.map((r) => personText(r.name, r.address)).join(", ")}`}
          </div>
          <TagChips row={row} />
        </header>

        <ReaderBanners
          context={{
            row,
            parsed,
            account,
            folders,
            role,
            invitationText: calendarText,
            onOpen,
            onAct: (kind, ids) => onAct(kind, ids ?? [row.id]),
            onReply: (kind) => parsed && onReply(kind, row, parsed),
          }}
        />

        {row.headers_only === 1 && (
          <div role="note" className="flex flex-wrap items-center gap-2 rounded-control border border-line bg-surface-sunken px-3 py-2 text-sm text-muted">
            <span className="flex-1">Only the start of this message is on this computer.</span>
            <button type="button" className="btn-outline text-xs" disabled={fetching} onClick={() => void download()}>
              {fetching && <Spinner className="mr-1" />}
              Download the whole message
            </button>
          </div>
        )}
        {loadError !== null && (
          <p role="alert" className="text-sm text-red-600">
            {loadError}
          </p>
        )}
        {loadError === null && !parsed && (
          <div className="flex justify-center py-6">
            <Spinner />
          </div>
        )}
        {parsed && (
          <MessageBody
            html={parsed.html}
            text={parsed.text}
            blocked={parsed.blockedImages}
            messageKey={row.id}
            dark={dark}
            sender={row.from_addr}
            autoImages={!inJunk && senderCheckPassed(row, parsed)}
            onShown={onShown}
          />
        )}
        {attachments.length > 0 && <AttachmentList attachments={attachments} />}
        {parsed && <PrintCopy row={row} html={shownHtml} text={parsed.text} attachments={attachments.map((a) => a.filename)} />}
      </div>
      {ruleFor === row.id && <RuleFromMessage row={ruleSender} onClose={() => setRuleFor(null)} />}
    </article>
  );
}

/** Whether the sender check found no authentication failure. */
function senderCheckPassed(row: MessageRow, parsed: ParsedMessage): boolean {
  return readAuthResults(messageHeaders(parsed), row.from_addr).verdict !== "fail";
}

interface ToolButtonProps {
  label: string;
  hint?: string;
  icon: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  /** Shows the label beside the icon. */
  text?: boolean;
  expanded?: boolean;
}

function ToolButton({ label, hint, icon, onClick, disabled, text, expanded }: ToolButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      title={hint ?? label}
      aria-expanded={expanded}
      disabled={disabled}
      onClick={onClick}
      className={classNames("btn-ghost h-8 gap-1.5 px-2 text-sm disabled:opacity-50", !text && "w-8 justify-center px-0")}
    >
      <span aria-hidden="true" className="flex">
        {icon}
      </span>
      {text && <span>{label}</span>}
    </button>
  );
}

function AttachmentList({ attachments }: { attachments: readonly MessageAttachmentPart[] }) {
  const toast = useToast();
  const open = (a: MessageAttachmentPart) => desktop.openFile(a.filename, a.bytes).catch((e: unknown) => toast(errorText(e), "err"));
  const save = async (a: MessageAttachmentPart) => {
    try {
      if (await desktop.saveFile(a.filename, a.bytes)) toast("Saved");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <section aria-labelledby="reader-attachments" className="flex flex-col gap-2 border-t border-line pt-3">
      <h3 id="reader-attachments" className="t-section text-xs font-semibold uppercase tracking-wide text-muted">
        Attachments
      </h3>
      <ul className="flex flex-col gap-1">
        {attachments.map((a, i) => (
          <li key={i} aria-label={a.filename} className="flex items-center gap-2 rounded-control border border-line px-3 py-1.5 text-sm">
            <Download size={14} aria-hidden="true" className="shrink-0 text-muted" />
            <span className="min-w-0 flex-1 truncate text-body" title={a.filename}>
              {a.filename}
            </span>
            <span className="shrink-0 text-xs text-muted">{formatBytes(a.bytes.length)}</span>
            <button type="button" className="btn-ghost h-7 px-2 text-xs" onClick={() => void open(a)}>
              Open
            </button>
            <button type="button" className="btn-ghost h-7 px-2 text-xs" onClick={() => void save(a)}>
              Save
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The message's tags, each with a button that takes it off. */
function TagChips({ row }: { row: MessageRow }) {
  const toast = useToast();
  const { data: tags } = useData(() => listTags(appController().store.sql), [], [] as MailTag[], [scope.settings("tags")]);
  const keys = (row.tags ?? "").split(" ").filter(Boolean);
  if (keys.length === 0) return null;
  const takeOff = async (key: string, name: string) => {
    try {
      await appController().tag([row.id], key, false);
      toast(`${name} taken off`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <ul aria-label="Tags" className="flex flex-wrap gap-1 pt-1">
      {keys.map((key) => {
        const tag = tags.find((t) => t.key.toLowerCase() === key);
        const name = tag?.name ?? keywordDisplayName(key);
        return (
          <li key={key} className="badge inline-flex items-center gap-1">
            <span aria-hidden="true" className="h-2 w-2 rounded-full" style={{ background: tag?.colour ?? "var(--text-subtle)" }} />
            <span className="text-body">{name}</span>
            <button type="button" aria-label={`Take ${name} off`} title={`Take ${name} off`} className="text-muted hover:text-body" onClick={() => void takeOff(key, name)}>
              <X size={11} aria-hidden="true" />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
