/**
 * The composer: the dialog in which new messages, replies, forwards and
 * reopened drafts are written. It saves the draft by itself while the user
 * writes, checks the message before sending and hands it to the
 * controller's outbox, with Undo Send or for a later time.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Paperclip, X } from "lucide-react";
import type { MailAccount } from "../lib/accounts/account";
import { ownAddresses } from "../lib/accounts/account";
import { carriesFiles, droppedFiles, readDropped } from "../lib/bridge/droppedFiles";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { errorText } from "../lib/errors/errorText";
import { formatBytes, shortWhen } from "../lib/format/format";
import { textToHtml } from "../lib/mime/composeText";
import { inlinePictureBytes, outgoingHtml } from "../lib/mime/outgoing";
import { recipientsText, splitRecipients, type Recipient } from "../lib/mime/recipients";
import type { ComposeStart } from "../lib/mime/reply";
import { composeStartHtml } from "../lib/mime/signature";
import { classNames, Modal, Spinner, useToast } from "../lib/ui";
import { AddressField } from "./AddressField";
import { mentionsAttachment, sizeProblem } from "./composeRules";
import {
  allIdentities,
  loadAccounts,
  loadSendPrefs,
  pickFiles,
  removeOutboxFiles,
  senderFor,
  sendingAccounts,
  settleAccount,
  suggestPeople,
  writeOutboxFiles,
  type ComposerFile,
} from "./composerData";
import { DraftSaver } from "./draftSaver";
import { MessageEditor, type MentionPerson, type MessageEditorHandle } from "./editor/MessageEditor";
import { SendLaterDialog, SendLaterMenu } from "./SendLater";
import { blankStart, mimeTypeFor } from "./starts";

export interface ComposerProps {
  /** What the message starts from; a blank message when none. */
  start: ComposeStart | null;
  /** The account the window suggests sending from. */
  accountId: string | null;
  onClose: () => void;
  /** Opens a draft again by its row id (after Undo Send). */
  onReopen: (draftId: number) => void;
}

const AUTOSAVE_MS = 1500;

/** The editor's height: 340 pixels, less in a low window, never below 150. */
function editorHeight(windowHeight: number): number {
  return Math.max(150, Math.min(340, windowHeight - 420));
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(() => window.innerHeight);
  useEffect(() => {
    const onResize = () => setHeight(window.innerHeight);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return height;
}

type Check = "attachment" | "subject";
type Question = Check | "close" | null;

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

function titleOf(start: ComposeStart, draft: boolean): string {
  if (start.replyTo != null) return "Reply";
  if (/^fwd:/i.test(start.subject.trimStart())) return "Forward";
  if (draft) return "Draft";
  return "New message";
}

function startFiles(start: ComposeStart): ComposerFile[] {
  return start.attachments.map((a) => ({ name: a.filename, type: a.mimeType || null, bytes: a.bytes }));
}

function totalBytes(files: readonly ComposerFile[]): number {
  return files.reduce((n, f) => n + f.bytes.length, 0);
}

async function fromFiles(files: readonly File[]): Promise<ComposerFile[]> {
  return Promise.all(
    files.map(async (f) => {
      const name = (f.name || "pasted.png").normalize("NFC");
      return { name, type: f.type || mimeTypeFor(name), bytes: new Uint8Array(await f.arrayBuffer()) };
    }),
  );
}

export function Composer({ start, accountId, onClose, onReopen }: ComposerProps) {
  const toast = useToast();
  // The start is read once, when the composer opens.
  const [begin] = useState<ComposeStart>(() => start ?? blankStart());
  const reopened = begin.draftKey != null || begin.account != null;
  const tail = begin.text ?? "";

  const accounts = useData(loadAccounts, [], null as MailAccount[] | null, [scope.accounts()]);
  const sending = useMemo(() => sendingAccounts(accounts.data ?? []), [accounts.data]);
  const identities = useMemo(() => allIdentities(sending), [sending]);
  const own = useMemo(() => ownAddresses(sending), [sending]);

  const [chosenId, setChosenId] = useState<string | null>(begin.account ?? accountId ?? null);
  const [from, setFrom] = useState<string>(begin.from ?? "");
  const account = useMemo(() => (accounts.data ? settleAccount(sending, chosenId) : null), [accounts.data, sending, chosenId]);
  const settled = accounts.data != null;

  const [to, setTo] = useState(() => recipientsText(begin.to));
  const [cc, setCc] = useState(() => recipientsText(begin.cc));
  const [bcc, setBcc] = useState(() => recipientsText(begin.bcc ?? []));
  const [showCopies, setShowCopies] = useState(() => begin.cc.length > 0 || (begin.bcc?.length ?? 0) > 0);
  const [subject, setSubject] = useState(begin.subject);
  const [files, setFiles] = useState<ComposerFile[]>(() => startFiles(begin));
  const [askReceipt, setAskReceipt] = useState(begin.askReceipt ?? false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [question, setQuestion] = useState<Question>(null);
  const [pending, setPending] = useState<{ at: number | null; skipped: Check[] }>({ at: null, skipped: [] });
  const [choosing, setChoosing] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [ready, setReady] = useState(false);
  const height = editorHeight(useWindowHeight());

  const editor = useRef<MessageEditorHandle | null>(null);
  const toField = useRef<HTMLInputElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const signatureOf = useRef<MailAccount | null>(null);
  const closeMenu = useRef<(() => void) | null>(null);
  const sendingNow = useRef(false);

  // The latest state for the saver, which runs outside rendering.
  const live = useRef({ account, from, to, cc, bcc, subject, files, askReceipt });
  live.current = { account, from, to, cc, bcc, subject, files, askReceipt };

  const sender = account ? senderFor(account, from) : "";

  const isBlank = useCallback((): boolean => {
    const s = live.current;
    if ([s.to, s.cc, s.bcc, s.subject].some((t) => t.trim() !== "") || s.files.length > 0) return false;
    return editor.current ? editor.current.blank(s.account, tail) : true;
  }, [tail]);

  const saver = useMemo(
    () =>
      new DraftSaver(
        {
          saveDraft: (a, d) => appController().saveDraft(a, d),
          discardDraft: (id, key) => appController().discardDraft(id, key),
        },
        () => {
          const s = live.current;
          const ed = editor.current;
          if (!s.account || !ed) return null;
          const html = ed.html();
          return {
            account: s.account,
            blank: isBlank(),
            draft: {
              to: splitRecipients(s.to).list,
              cc: splitRecipients(s.cc).list,
              bcc: splitRecipients(s.bcc).list,
              subject: s.subject.trim(),
              text: ed.text(),
              html: html == null ? null : outgoingHtml(html),
              inReplyTo: begin.inReplyTo,
              references: begin.references,
              askReceipt: s.askReceipt,
              attachments: s.files.map((f) => ({ filename: f.name, mimeType: f.type, bytes: f.bytes })),
              from: senderFor(s.account, s.from),
            },
          };
        },
        { key: begin.draftKey ?? null, account: begin.account ?? null },
      ),
    // One saver for the composer's life.
    [],
  );

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const saveNow = useCallback(
    (force = false) =>
      saver.save(force).then(
        (saved) => {
          if (saved) setSavedAt(saver.lastSaved);
          return saved;
        },
        (e: unknown) => {
          toast(`The draft could not be saved: ${errorText(e)}`, "err");
          throw e;
        },
      ),
    [saver, toast],
  );

  /** Marks a change and starts the autosave timer again. */
  const touch = useCallback(() => {
    if (saver.closed) return;
    saver.touch();
    stopTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      saveNow().catch(() => undefined);
    }, AUTOSAVE_MS);
  }, [saver, saveNow]);

  useEffect(() => () => stopTimer(), []);

  // The signature follows the chosen account, except in a reopened draft.
  useEffect(() => {
    const ed = editor.current;
    if (!ready || !ed || !account || reopened) return;
    const before = signatureOf.current;
    if (before?.id === account.id) return;
    ed.swapSignature(before, account, tail);
    signatureOf.current = account;
  }, [ready, account, reopened, tail]);

  // Files dropped anywhere on the window are attached.
  useEffect(() => {
    let depth = 0;
    const over = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth++;
      setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const drop = (e: DragEvent) => {
      depth = 0;
      setDragging(false);
      if (!carriesFiles(e)) return;
      e.preventDefault();
      const dropped = droppedFiles(e);
      void readDropped(dropped, (text) => setError(text)).then((read) => {
        if (read.length === 0) return;
        const added = read.map((f) => {
          const name = (f.name || "pasted.png").normalize("NFC");
          return { name, type: f.type || mimeTypeFor(name), bytes: f.bytes };
        });
        setFiles((list) => [...list, ...added]);
        touch();
      });
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, [touch]);

  const addFiles = (added: ComposerFile[]) => {
    if (added.length === 0) return;
    setFiles((list) => [...list, ...added]);
    touch();
  };

  const attach = async () => {
    setError(null);
    try {
      addFiles(await pickFiles((text) => setError(text)));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const onEditorReady = () => {
    setReady(true);
    const hasRecipients = begin.to.length + begin.cc.length + (begin.bcc?.length ?? 0) > 0;
    if (hasRecipients) editor.current?.focusStart();
    else toField.current?.focus();
  };

  const mentionQuery = (typed: string): Promise<MentionPerson[]> =>
    suggestPeople(typed, own, 8).then((list) => list.map((p) => ({ name: p.name, address: p.address })));

  const mentioned = (person: MentionPerson) => {
    const s = live.current;
    const present = [s.to, s.cc, s.bcc].flatMap((t) => splitRecipients(t).list.map((r) => r.address));
    if (present.includes(person.address.toLowerCase())) return;
    const head = s.to.replace(/[,;\s]+$/, "");
    const entry = recipientsText([person]);
    setTo(`${head ? `${head}, ` : ""}${entry}, `);
    touch();
    toast(`${person.name || person.address} added to To`);
  };

  const send = async (at: number | null, skipped: readonly Check[] = []) => {
    if (sendingNow.current) return;
    setError(null);
    closeMenu.current?.();
    const ed = editor.current;
    const s = live.current;
    if (!s.account || !ed) return setError("Add a mailbox to send from first.");
    const fields = [s.to, s.cc, s.bcc].map(splitRecipients);
    const bad = fields.flatMap((f) => f.bad);
    if (bad.length > 0) return setError(`Not an email address: ${bad.join(", ")}`);
    const [toList, ccList, bccList] = fields.map((f) => f.list) as [Recipient[], Recipient[], Recipient[]];
    if (toList.length + ccList.length + bccList.length === 0) return setError("Who is it to?");
    const html = ed.html();
    const tooBig = sizeProblem(totalBytes(s.files), html == null ? 0 : inlinePictureBytes(html), s.files.length);
    if (tooBig) return setError(tooBig);
    if (at != null && at <= Date.now()) return setError("That time has passed already.");
    const text = ed.text();
    if (!skipped.includes("attachment") && s.files.length === 0 && mentionsAttachment(text)) {
      setPending({ at, skipped: [...skipped] });
      return setQuestion("attachment");
    }
    if (!skipped.includes("subject") && s.subject.trim() === "") {
      setPending({ at, skipped: [...skipped] });
      return setQuestion("subject");
    }

    sendingNow.current = true;
    setBusy(true);
    stopTimer();
    await saver.settle();
    saver.closed = true;
    const controller = appController();
    const account = s.account;
    let attachments: Awaited<ReturnType<typeof writeOutboxFiles>> = [];
    let queuedId: number | null = null;
    try {
      attachments = await writeOutboxFiles(s.files);
      const delay = at == null ? (await loadSendPrefs()).undoSeconds : 0;
      const sendAt = at ?? (delay > 0 ? Date.now() + delay * 1000 : null);
      const queued = await controller.send(
        account,
        {
          to: toList,
          cc: ccList,
          bcc: bccList,
          subject: s.subject.trim(),
          text,
          html: html == null ? null : outgoingHtml(html),
          inReplyTo: begin.inReplyTo,
          references: begin.references,
          attachments,
          replyTo: begin.replyTo,
          askReceipt: s.askReceipt,
          from: senderFor(account, s.from),
        },
        sendAt,
      );
      queuedId = queued.id;
      // The message is queued: a draft left behind is a nuisance, not a reason to send twice.
      if (saver.savedIn && saver.key) await controller.discardDraft(saver.savedIn, saver.key).catch(() => undefined);
      controller.changed();
      onClose();
      if (at != null) {
        toast(`It goes ${shortWhen(at)}. Until then it waits in the Outbox.`);
        return;
      }
      const notice = typeof navigator === "undefined" || navigator.onLine !== false ? "Sending…" : "In the Outbox — it goes when you are back online";
      if (delay > 0) {
        toast(
          notice,
          "ok",
          async () => {
            const taken = await controller.takeBack(queued.id);
            if (!taken) throw new Error("Too late: it has been sent.");
            onReopen(taken.id);
          },
          delay * 1000,
        );
      } else toast(notice);
      void queued.done.then((outcome) => {
        if (outcome.sent > 0) toast("Sent");
        else if (outcome.failed > 0) toast("Not sent yet — see the Outbox", "err");
      });
    } catch (e) {
      // Files written for a message that was never queued would stay in the store for good.
      if (queuedId == null) void removeOutboxFiles(attachments);
      saver.closed = false;
      sendingNow.current = false;
      setBusy(false);
      setError(errorText(e));
    }
  };

  const requestClose = async () => {
    if (sendingNow.current || question) return;
    stopTimer();
    if (isBlank()) {
      await saver.discard().catch(() => undefined);
      onClose();
      return;
    }
    if (reopened && !saver.touched) {
      saver.closed = true;
      onClose();
      return;
    }
    setQuestion("close");
  };

  const keepInDrafts = async () => {
    setQuestion(null);
    try {
      await saveNow(true);
    } catch {
      return;
    }
    saver.closed = true;
    if (saver.savedIn) appController().soon(saver.savedIn);
    toast("Kept in Drafts");
    onClose();
  };

  const deleteIt = async () => {
    setQuestion(null);
    try {
      await saver.discard();
    } catch (e) {
      toast(errorText(e), "err");
    }
    onClose();
  };

  const chooseIdentity = (value: string) => {
    const [id, address] = JSON.parse(value) as [string, string];
    setChosenId(id);
    setFrom(address);
    touch();
  };

  const initialHtml = useMemo(() => {
    if (reopened) return begin.html || textToHtml(begin.text);
    if (begin.lead != null) return textToHtml(begin.lead);
    return composeStartHtml(null, begin.html);
  }, [begin, reopened]);
  const initialText = reopened ? begin.text : (begin.lead ?? begin.text);
  const rich = reopened && begin.html ? true : (account?.format ?? "rich") === "rich";

  const footer = (
    <div className="flex w-full flex-wrap items-center gap-2">
      <button type="button" className="btn-outline" onClick={() => void attach()} disabled={busy || !settled}>
        <Paperclip size={14} aria-hidden="true" /> Attach
      </button>
      <div className="order-last min-w-0 basis-full text-sm sm:order-none sm:basis-auto sm:flex-1">
        {error ? (
          <p role="alert" className="text-red-600 dark:text-red-400">
            {error}
          </p>
        ) : savedAt != null ? (
          <p className="t-meta">
            Draft saved {twoDigits(new Date(savedAt).getHours())}:{twoDigits(new Date(savedAt).getMinutes())}
          </p>
        ) : null}
      </div>
      <button type="button" className="btn-ghost ml-auto sm:ml-0" onClick={() => void requestClose()} disabled={busy}>
        Close
      </button>
      <span className="inline-flex">
        <button type="button" className="btn-primary rounded-r-none" onClick={() => void send(null)} disabled={busy || !settled}>
          {busy ? "Sending…" : "Send"}
        </button>
        <SendLaterMenu disabled={busy || !settled} onSendAt={(at) => void send(at)} onChoose={() => setChoosing(true)} closeRef={closeMenu} />
      </span>
    </div>
  );

  return (
    <Modal
      open
      onClose={() => void requestClose()}
      title={titleOf(begin, reopened)}
      width="max-w-3xl"
      dismissible={!busy && question == null}
      footer={footer}
    >
      <div className="relative flex flex-col gap-1">
        {identities.length > 1 && account && (
          <div className="flex items-center gap-2 border-b border-line pb-1">
            <label className="w-14 shrink-0 text-sm text-muted" htmlFor="composer-from">
              From
            </label>
            <select
              id="composer-from"
              className="input min-w-0 flex-1 py-1 text-sm"
              value={JSON.stringify([account.id, sender])}
              onChange={(e) => chooseIdentity(e.target.value)}
              disabled={busy}
            >
              {identities.map(({ account: a, identity }) => (
                <option key={`${a.id}:${identity.address}`} value={JSON.stringify([a.id, identity.address])}>
                  {identity.name ? `${identity.name} <${identity.address}>` : identity.address}
                </option>
              ))}
            </select>
          </div>
        )}
        <div className="flex items-center gap-2 border-b border-line">
          <AddressField
            label="To"
            value={to}
            own={own}
            inputRef={toField}
            disabled={busy}
            onChange={(v) => {
              setTo(v);
              touch();
            }}
          />
          {!showCopies && (
            <button type="button" className="btn-ghost px-2 py-1 text-xs" onClick={() => setShowCopies(true)}>
              Cc Bcc
            </button>
          )}
        </div>
        {showCopies && (
          <>
            <div className="border-b border-line">
              <AddressField
                label="Cc"
                value={cc}
                own={own}
                disabled={busy}
                onChange={(v) => {
                  setCc(v);
                  touch();
                }}
              />
            </div>
            <div className="border-b border-line">
              <AddressField
                label="Bcc"
                value={bcc}
                own={own}
                disabled={busy}
                onChange={(v) => {
                  setBcc(v);
                  touch();
                }}
              />
            </div>
          </>
        )}
        <div className="flex items-center gap-2 border-b border-line">
          <label className="w-14 shrink-0 text-sm text-muted" htmlFor="composer-subject">
            Subject
          </label>
          <input
            id="composer-subject"
            type="text"
            className="min-w-0 flex-1 bg-transparent py-1.5 text-sm text-body outline-none"
            value={subject}
            disabled={busy}
            onChange={(e) => {
              setSubject(e.target.value);
              touch();
            }}
          />
        </div>
        <div className="mt-1">
          {!settled ? (
            <div className="flex items-center justify-center" style={{ height }}>
              <Spinner />
            </div>
          ) : (
            <MessageEditor
              ref={editor}
              height={height}
              rich={rich}
              html={initialHtml}
              text={initialText}
              onChange={touch}
              onSend={() => void send(null)}
              onEscape={() => void requestClose()}
              onFiles={(list) => void fromFiles(list).then(addFiles, (e: unknown) => setError(errorText(e)))}
              onReady={onEditorReady}
              onMentionQuery={mentionQuery}
              onMention={mentioned}
            />
          )}
        </div>
        {files.length > 0 && (
          <ul className="flex flex-wrap gap-2 pt-1" aria-label="Attachments">
            {files.map((f, i) => (
              <li key={`${i}:${f.name}`} className="flex max-w-full items-center gap-1.5 rounded-field border border-line bg-surface-sunken py-1 pl-2.5 pr-1 text-sm">
                <Paperclip size={12} className="shrink-0 text-muted" aria-hidden="true" />
                <span className="min-w-0 truncate text-body">{f.name}</span>
                <span className="shrink-0 text-muted">{formatBytes(f.bytes.length)}</span>
                <button
                  type="button"
                  className="btn-ghost shrink-0 p-1"
                  aria-label={`Remove ${f.name}`}
                  title={`Remove ${f.name}`}
                  disabled={busy}
                  onClick={() => {
                    setFiles((list) => list.filter((_, j) => j !== i));
                    touch();
                  }}
                >
                  <X size={12} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <label className="mt-1 flex items-center gap-2 text-sm text-muted">
          <input
            type="checkbox"
            checked={askReceipt}
            disabled={busy}
            onChange={(e) => {
              setAskReceipt(e.target.checked);
              touch();
            }}
          />
          Ask for a read receipt
        </label>
        {dragging && (
          <div
            className={classNames(
              "pointer-events-none absolute inset-0 z-20 flex items-center justify-center rounded-field border-2 border-dashed border-brand-500",
              "bg-surface/90 text-base font-medium text-brand-700 dark:text-brand-300",
            )}
          >
            Drop to attach
          </div>
        )}
      </div>

      <Modal
        open={question === "attachment"}
        onClose={() => setQuestion(null)}
        title="Did you forget the attachment?"
        width="max-w-sm"
        footer={
          <div className="flex w-full flex-wrap justify-end gap-2">
            <button type="button" className="btn-ghost" onClick={() => setQuestion(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn-outline"
              onClick={() => {
                setQuestion(null);
                void attach();
              }}
            >
              Attach a file
            </button>
            <button
              type="button"
              className="btn-primary"
              onClick={() => {
                setQuestion(null);
                void send(pending.at, [...pending.skipped, "attachment"]);
              }}
            >
              Send anyway
            </button>
          </div>
        }
      >
        <p className="text-sm text-body">Your message mentions an attachment, but nothing is attached.</p>
      </Modal>

      <Modal
        open={question === "subject"}
        onClose={() => setQuestion(null)}
        title="Send without a subject?"
        width="max-w-sm"
        footer={
          <div className="flex w-full flex-wrap justify-end gap-2">
            <button type="button" className="btn-ghost" onClick={() => setQuestion(null)}>
              Add a subject
            </button>
            <button
              type="button"
              className="btn-primary"
              autoFocus
              onClick={() => {
                setQuestion(null);
                void send(pending.at, [...pending.skipped, "subject"]);
              }}
            >
              Send anyway
            </button>
          </div>
        }
      >
        <p className="text-sm text-body">This message has no subject.</p>
      </Modal>

      <Modal
        open={question === "close"}
        onClose={() => setQuestion(null)}
        title="Keep this message in Drafts?"
        width="max-w-sm"
        footer={
          <div className="flex w-full flex-wrap justify-end gap-2">
            <button type="button" className="btn-ghost" onClick={() => setQuestion(null)}>
              Keep writing
            </button>
            <button type="button" className="btn-outline" onClick={() => void deleteIt()}>
              Delete it
            </button>
            <button type="button" className="btn-primary" autoFocus onClick={() => void keepInDrafts()}>
              Keep in Drafts
            </button>
          </div>
        }
      >
        <p className="text-sm text-body">You can finish it later from the Drafts folder.</p>
      </Modal>

      <SendLaterDialog
        open={choosing}
        onClose={() => setChoosing(false)}
        onSend={(at) => {
          setChoosing(false);
          void send(at);
        }}
      />
    </Modal>
  );
}
