/**
 * `ImapClient`: one IMAP4rev1 session over one byte stream. It reads the
 * greeting, keeps the capabilities the server announces, runs one command at
 * a time and hands each command module a narrow session. After any failure
 * the client is only good for `close()`.
 */
import type { Security } from "../net/connector";
import { append, appendBatch, appendWithUid, type AppendedUid, type AppendMessage } from "./append";
import { idle, type IdleHandlers, type IdleOutcome } from "./idle";
import { authenticate, type Credentials } from "./auth";
import { ImapError } from "./errors";
import {
  list,
  examine,
  namespace,
  select,
  status,
  type ListedFolder,
  type MailboxStatus,
  type PersonalNamespace,
  type SelectedFolder,
} from "./mailbox";
import { enable, uidFetchChanged, type ChangedSince } from "./changes";
import { uidFetch, uidMove, uidSearch, uidStore, type CopiedUids, type FetchMode, type FetchedMessage } from "./messages";
import { capabilitiesIn, taggedStatus } from "./parser";
import { ImapReader } from "./reader";
import type { SaslMechanism } from "./sasl";
import { encodeCommand, literalMode, type CommandPart } from "./serializer";
import type { ExecOptions, ImapReply, ImapSession } from "./session";
import { fromUtf8, utf8, type ByteStream } from "./stream";
import { failureText, withTimeout } from "./timeout";

export type { Security };

/** Protocol trace: one call per line sent ("C") or received ("S"); secrets never reach it. */
export type ImapTrace = (direction: "C" | "S", text: string) => void;

export interface ImapOpenOptions {
  host: string;
  port: number;
  security?: Security;
  /** Opens the byte stream; the mail engine passes `MailConnector.imapConnect`. */
  connectImpl: (host: string, port: number, security: Security) => Promise<ByteStream>;
  /** Keep exact literal bytes beside their text. */
  keepBytes?: boolean;
  /** Time-out of every connect, read and write (default 20 s). */
  timeoutMs?: number;
  /** Aborting closes the connection and fails the pending wait. */
  signal?: AbortSignal;
  trace?: ImapTrace;
}

const GREETING = /^\*\s+(OK|PREAUTH)\b/i;

export class ImapClient implements ImapSession {
  private tagCounter = 0;
  private idleCounter = 0;
  private readonly caps = new Set<string>();
  private readonly enabledWords = new Set<string>();
  private preauthenticated = false;
  private closed = false;
  private onAbort: (() => void) | null = null;

  private constructor(
    private readonly stream: ByteStream,
    private readonly reader: ImapReader,
    private readonly timeoutMs: number,
    private readonly signal: AbortSignal | undefined,
    private readonly trace: ImapTrace | undefined,
  ) {}

  /** Connects, reads the greeting and answers a client ready to authenticate. */
  static async open(options: ImapOpenOptions): Promise<ImapClient> {
    const timeoutMs = options.timeoutMs ?? 20000;
    const makeError = (message: string) => new ImapError(message, false, { code: "timeout" });
    let gaveUp = false;
    const connecting = options.connectImpl(options.host, options.port, options.security ?? "tls");
    // A connection that arrives after the time-out or an abort is closed at once.
    connecting.then((late) => gaveUp && late.close(), () => {});
    const stream = await withTimeout(connecting, timeoutMs, "connect", makeError, options.signal).catch((e: unknown) => {
      gaveUp = true;
      // Errors (a certificate refusal, a STARTTLS refusal) reach the caller as they are; bare shell texts become ImapErrors.
      throw e instanceof Error ? e : new ImapError(failureText(e), false, { cause: e, code: "network" });
    });
    const reader = new ImapReader(stream, { timeoutMs, keepBytes: options.keepBytes, signal: options.signal });
    const client = new ImapClient(stream, reader, timeoutMs, options.signal, options.trace);
    client.onAbort = () => void client.close();
    options.signal?.addEventListener("abort", client.onAbort, { once: true });
    try {
      const greeting = await reader.line();
      client.trace?.("S", greeting.text);
      const m = GREETING.exec(greeting.text);
      if (!m) throw new ImapError("that address answered, but not as a mail server", true, { code: "protocol" });
      client.preauthenticated = m[1].toUpperCase() === "PREAUTH";
      client.takeCapabilities(greeting.text);
      return client;
    } catch (e) {
      await client.close();
      throw e;
    }
  }

  /** Every capability word the server has announced on this connection, upper case. */
  get capabilities(): ReadonlySet<string> {
    return this.caps;
  }

  /** The extensions ENABLE switched on for this connection, upper case. */
  get enabled(): ReadonlySet<string> {
    return this.enabledWords;
  }

  /** The greeting said PREAUTH: the session is signed in already. */
  get preauth(): boolean {
    return this.preauthenticated;
  }

  /** Sends one command (text, or text and literals) and reads to its tagged answer. */
  send(command: string | readonly CommandPart[], onContinue?: (text: string) => string | null): Promise<ImapReply> {
    return this.exec(typeof command === "string" ? [command] : command, { onContinue });
  }

  async exec(parts: readonly CommandPart[], options: ExecOptions = {}): Promise<ImapReply> {
    if (this.closed) throw new ImapError("the connection is closed", false, { code: "closed" });
    this.tagCounter++;
    const tag = options.plainTag ? `A${this.tagCounter}` : `A${String(this.tagCounter).padStart(4, "0")}`;
    const pieces = encodeCommand(tag, parts, literalMode(this.caps));
    await this.write(pieces[0], options.secret ? "head" : undefined);
    let next = 1;
    const lines: ImapReply["lines"] = [];
    for (;;) {
      const line = await this.reader.line();
      this.trace?.("S", line.literals.length ? `${line.text} (${line.literals.length} literals)` : line.text);
      if (line.text.startsWith("+")) {
        if (next < pieces.length) {
          await this.write(pieces[next++], options.secret ? "all" : undefined);
        } else {
          const answer = options.onContinue?.(line.text.slice(1).trimStart()) ?? "";
          await this.write(utf8(`${answer}\r\n`), "all");
        }
      } else if (line.text.startsWith(`${tag} `)) {
        this.takeCapabilities(line.text);
        return { ...taggedStatus(line.text, tag), lines };
      } else {
        this.takeCapabilities(line.text);
        lines.push(line);
      }
    }
  }

  async pipeline(commands: readonly (readonly CommandPart[])[], options: ExecOptions = {}): Promise<ImapReply[]> {
    if (this.closed) throw new ImapError("the connection is closed", false, { code: "closed" });
    const mode = literalMode(this.caps);
    const sent: { tag: string; bytes: Uint8Array }[] = [];
    for (const parts of commands) {
      const tag = options.plainTag ? `A${this.tagCounter + 1}` : `A${String(this.tagCounter + 1).padStart(4, "0")}`;
      const pieces = encodeCommand(tag, parts, mode);
      if (pieces.length !== 1) throw new ImapError("that command waits for the server, so it cannot be sent ahead", true, { code: "input" });
      this.tagCounter++;
      sent.push({ tag, bytes: pieces[0] });
    }
    // One write for all of them: the point is to wait for nothing.
    const all = new Uint8Array(sent.reduce((n, c) => n + c.bytes.length, 0));
    let at = 0;
    for (const { bytes } of sent) {
      all.set(bytes, at);
      at += bytes.length;
    }
    await this.write(all);
    const replies: ImapReply[] = [];
    for (const { tag } of sent) {
      const lines: ImapReply["lines"] = [];
      for (;;) {
        const line = await this.reader.line();
        this.trace?.("S", line.literals.length ? `${line.text} (${line.literals.length} literals)` : line.text);
        if (line.text.startsWith("+")) throw new ImapError("the server asked for the rest of a command it had whole", false, { code: "protocol" });
        this.takeCapabilities(line.text);
        if (line.text.startsWith(`${tag} `)) {
          replies.push({ ...taggedStatus(line.text, tag), lines });
          break;
        }
        lines.push(line);
      }
    }
    return replies;
  }

  /** Writes under the time-out; `hide` keeps secrets out of the trace (all of it, or all past the command's name). */
  private async write(bytes: Uint8Array, hide?: "head" | "all"): Promise<void> {
    if (this.trace) {
      const head = fromUtf8(bytes.subarray(0, Math.min(bytes.length, 200))).split("\r\n")[0];
      this.trace("C", hide === "all" ? "<hidden>" : hide ? `${head.split(" ").slice(0, 2).join(" ")} <hidden>` : head);
    }
    try {
      await withTimeout(this.stream.write(bytes), this.timeoutMs, "write", (m) => new ImapError(m, false, { code: "timeout" }), this.signal);
    } catch (e) {
      throw e instanceof ImapError ? e : new ImapError(failureText(e), false, { cause: e, code: "network" });
    }
  }

  private takeCapabilities(text: string) {
    for (const word of capabilitiesIn(text)) this.caps.add(word);
  }

  /** CAPABILITY: asks the server and answers the (grown) set. */
  async capability(): Promise<ReadonlySet<string>> {
    const reply = await this.exec(["CAPABILITY"]);
    if (!reply.ok) throw new ImapError(`the server would not list its capabilities (${reply.detail})`);
    return this.caps;
  }

  /** Signs in with `mechanism`, or LOGIN where the server lacks it; nothing after a PREAUTH greeting. */
  async authenticate(mechanism: SaslMechanism, credentials?: Credentials): Promise<void> {
    if (this.preauthenticated) return;
    if (this.caps.size === 0) await this.capability();
    await authenticate(this, mechanism, credentials);
  }

  list(): Promise<ListedFolder[]> {
    return list(this);
  }

  status(path: string, items?: readonly string[]): Promise<MailboxStatus> {
    return status(this, path, items);
  }

  examine(path: string): Promise<MailboxStatus> {
    return examine(this, path);
  }

  select(path: string): Promise<SelectedFolder> {
    return select(this, path);
  }

  uidStore(uids: readonly number[], flags: readonly string[], add: boolean): Promise<void> {
    return uidStore(this, uids, flags, add);
  }

  /** NAMESPACE when offered: the first personal namespace, or null. */
  namespace(): Promise<PersonalNamespace | null> {
    return namespace(this);
  }

  /** Moves messages; the new UIDs when the server says them (COPYUID), else null. */
  uidMove(uids: readonly number[], target: string): Promise<CopiedUids | null> {
    return uidMove(this, uids, target);
  }

  append(path: string, message: string | Uint8Array, flags?: readonly string[], date?: string): Promise<number | null> {
    return append(this, path, message, flags, date);
  }

  /** Appends messages in order with as few round trips as the server allows; `stored` is told of each one stored. */
  appendBatch(path: string, messages: readonly AppendMessage[], stored: () => void): Promise<void> {
    return appendBatch(this, path, messages, stored);
  }

  /** Appends a message; the folder's numbering and the new UID when the server says them (APPENDUID), else null. */
  appendWithUid(path: string, message: string | Uint8Array, flags?: readonly string[], date?: string): Promise<AppendedUid | null> {
    return appendWithUid(this, path, message, flags, date);
  }

  /** ENABLE (before any folder is opened): answers the words the server enabled, also kept in `enabled`. */
  async enable(words: readonly string[]): Promise<ReadonlySet<string>> {
    for (const w of await enable(this, words)) this.enabledWords.add(w);
    return this.enabledWords;
  }

  /** Flags changed since `modseq` in a UID range, and with QRESYNC enabled the UIDs expunged since then. */
  uidFetchChanged(range: string, modseq: number): Promise<ChangedSince> {
    return uidFetchChanged(this, range, modseq, this.enabledWords.has("QRESYNC"));
  }

  uidSearch(criteria: string): Promise<number[]> {
    return uidSearch(this, criteria);
  }

  uidFetch(uids: readonly number[], mode: FetchMode): Promise<FetchedMessage[]> {
    return uidFetch(this, uids, mode);
  }

  /**
   * One IDLE, to its tagged answer. IDLE commands are tagged W1, W2, … so
   * that renewals stand apart in a trace. `waitMs`: how long the server may
   * stay silent while idling (the caller ends it sooner with `done`).
   */
  async idle(handlers: IdleHandlers, waitMs: number): Promise<IdleOutcome> {
    if (this.closed) throw new ImapError("the connection is closed", false, { code: "closed" });
    this.idleCounter++;
    return idle(
      {
        tag: `W${this.idleCounter}`,
        writeLine: (text) => this.write(utf8(`${text}\r\n`)),
        readLine: async (limits) => {
          const line = await this.reader.line(limits);
          this.trace?.("S", line.text);
          return line;
        },
      },
      handlers,
      waitMs,
    );
  }

  /** LOGOUT, ignoring its failure, then `close()`. */
  async logout(): Promise<void> {
    try {
      if (!this.closed) await this.exec(["LOGOUT"]);
    } catch {
      // The connection goes away either way.
    }
    await this.close();
  }

  /** Closes the connection; never fails. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    if (this.onAbort) this.signal?.removeEventListener("abort", this.onAbort);
    try {
      await this.stream.close();
    } catch {
      // Closing is best effort.
    }
  }
}
