/**
 * `SmtpClient`: submits one message over one connection. It greets, upgrades
 * with STARTTLS unless the connection was secure from the first byte (any
 * security value but "tls" requires the upgrade), authenticates, and runs
 * MAIL, RCPT and DATA. Errors say whether retrying can help and whether the
 * message may already have gone out.
 */
import type { SaslMechanism } from "../imap/sasl";
import { base64Utf8 } from "../imap/sasl";
import { utf8, type ByteStream } from "../imap/stream";
import { failureText, withTimeout } from "../imap/timeout";
import { dotStuff, dotStuffBytes } from "./dotStuff";
import { refusedBy, SmtpError } from "./errors";
import { smtpRefusalText } from "./refusal";
import { SmtpReader, type SmtpReply } from "./reply";

/** The EHLO name of the client when the caller gives none. */
export const DEFAULT_EHLO_NAME = "smtp-client.localhost";

/** Message data is written in pieces of this size, each under the time-out, so a slow link that keeps moving is never cut off. */
export const DATA_PIECE = 65536;

/** Protocol trace: one call per line sent ("C") or reply received ("S"); secrets never reach it. */
export type SmtpTrace = (direction: "C" | "S", text: string) => void;

export interface SmtpOpenOptions<C extends ByteStream> {
  host: string;
  port: number;
  /** "tls": TLS from the first byte; anything else (or absent on a port other than 465): STARTTLS required. */
  security?: string;
  connectImpl: (host: string, port: number, security: "tls" | "starttls") => Promise<C>;
  /** Upgrades the connection after the server's 220 to STARTTLS. */
  startTlsImpl: (connection: C, host: string) => Promise<C>;
  ehloName?: string;
  /** Time-out of every connect, read and write (default 30 s). */
  timeoutMs?: number;
  /** Aborting closes the connection and fails the pending wait. */
  signal?: AbortSignal;
  trace?: SmtpTrace;
}

export interface SmtpCredentials {
  user: string;
  pass: string;
}

/** One message to submit. */
export interface SmtpEnvelope {
  from: string;
  recipients: readonly string[];
  data: string | Uint8Array;
}

// RFC 5321 leaves no room for these in a path; they would end or split the command.
const BAD_ADDRESS = /[\r\n\u0000<>\s]/;

/** Fails permanently for an envelope address holding CR, LF, NUL, angle brackets or white space. */
export function checkEnvelopeAddress(address: string, allowEmpty = false): void {
  if ((address === "" && !allowEmpty) || BAD_ADDRESS.test(address)) {
    throw new SmtpError(`${JSON.stringify(address)} cannot be used as an address for sending`, { permanent: true, code: "input" });
  }
}

/** A byte count for people: "25 MB", "28.3 MB", "900 KB". */
function megabytes(bytes: number): string {
  const mb = bytes / 1048576;
  if (mb < 1) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${mb >= 100 ? Math.round(mb) : Math.round(mb * 10) / 10} MB`;
}

export class SmtpClient {
  private caps = new Set<string>();
  private sizeLimit: number | null = null;
  private handed = false;
  private closed = false;
  private onAbort: (() => void) | null = null;

  private constructor(
    private stream: ByteStream,
    private readonly reader: SmtpReader,
    private readonly options: { timeoutMs: number; signal?: AbortSignal; trace?: SmtpTrace },
  ) {}

  /** Connects, reads the greeting, says EHLO and secures the connection. */
  static async open<C extends ByteStream>(options: SmtpOpenOptions<C>): Promise<SmtpClient> {
    const timeoutMs = options.timeoutMs ?? 30000;
    const security = (options.security ?? (options.port === 465 ? "tls" : "starttls")) === "tls" ? "tls" : "starttls";
    const ehlo = options.ehloName ?? DEFAULT_EHLO_NAME;
    let gaveUp = false;
    const connecting = options.connectImpl(options.host, options.port, security);
    connecting.then((late) => gaveUp && late.close(), () => {});
    const connection = await withTimeout(connecting, timeoutMs, "connect", (m) => new SmtpError(m, { code: "timeout" }), options.signal).catch(
      (e: unknown) => {
        gaveUp = true;
        throw e instanceof Error ? e : new SmtpError(failureText(e), { cause: e, code: "network" });
      },
    );
    const client = new SmtpClient(connection, new SmtpReader(connection, timeoutMs, options.signal), {
      timeoutMs,
      signal: options.signal,
      trace: options.trace,
    });
    client.onAbort = () => void client.close();
    options.signal?.addEventListener("abort", client.onAbort, { once: true });
    try {
      const greeting = await client.read();
      if (greeting.code !== 220) throw refusedBy(greeting.code, `that server did not greet us (${greeting.code} ${greeting.text})`);
      await client.ehlo(ehlo);
      if (security === "starttls") {
        if (!client.caps.has("STARTTLS")) {
          throw new SmtpError(
            "that server will not encrypt the connection, so the password was not sent. Try port 465 instead of 587.",
            { permanent: true, code: "tls" },
          );
        }
        const reply = await client.command("STARTTLS");
        if (reply.code !== 220) throw refusedBy(reply.code, `STARTTLS was refused (${reply.text})`);
        const secured = await options.startTlsImpl(connection, options.host);
        client.stream = secured;
        client.reader.reset(secured);
        await client.ehlo(ehlo);
      }
      return client;
    } catch (e) {
      await client.close();
      throw e;
    }
  }

  /** The server's EHLO keywords in upper case, with AUTH mechanisms as AUTH=NAME. */
  get capabilities(): ReadonlySet<string> {
    return this.caps;
  }

  /** The largest message the server takes (its EHLO SIZE), or null when it names none. */
  get maxSize(): number | null {
    return this.sizeLimit;
  }

  /** The message data has been written: it may reach its recipients even if the rest fails. */
  get handedOver(): boolean {
    return this.handed;
  }

  private async read(): Promise<SmtpReply> {
    const reply = await this.reader.reply();
    this.options.trace?.("S", `${reply.code} ${reply.text.replace(/\n/g, " | ")}`);
    return reply;
  }

  private async write(bytes: Uint8Array): Promise<void> {
    try {
      await withTimeout(this.stream.write(bytes), this.options.timeoutMs, "write", (m) => new SmtpError(m, { code: "timeout" }), this.options.signal);
    } catch (e) {
      throw e instanceof SmtpError ? e : new SmtpError(failureText(e), { cause: e, code: "network" });
    }
  }

  /** Writes one command line and reads its reply; `shown` replaces the line in the trace. */
  private async command(line: string, shown?: string): Promise<SmtpReply> {
    if (/[\r\n]/.test(line)) throw new SmtpError("that command holds a line break, so it was not sent", { permanent: true });
    this.options.trace?.("C", shown ?? line);
    await this.write(utf8(`${line}\r\n`));
    return this.read();
  }

  private async ehlo(name: string): Promise<void> {
    this.caps = new Set();
    this.sizeLimit = null;
    const reply = await this.command(`EHLO ${name}`);
    if (reply.code !== 250) {
      const helo = await this.command(`HELO ${name}`);
      if (helo.code !== 250) throw refusedBy(helo.code, `that server refused a greeting (${helo.text})`);
      return;
    }
    for (const line of reply.text.split("\n").slice(1)) {
      const [first, ...rest] = line.trim().split(/\s+/);
      if (!first) continue;
      const word = first.toUpperCase();
      this.caps.add(word);
      // RFC 1870: "SIZE 0" (or a bare SIZE) declares no fixed limit.
      if (word === "SIZE" && /^\d+$/.test(rest[0] ?? "") && Number(rest[0]) > 0) this.sizeLimit = Number(rest[0]);
      if (word === "AUTH") for (const m of rest) this.caps.add(`AUTH=${m.toUpperCase()}`);
    }
  }

  /** Signs in with `mechanism`, or AUTH LOGIN where the server prefers it; an exclusive mechanism never switches. */
  async authenticate(mechanism: SaslMechanism, credentials: SmtpCredentials): Promise<void> {
    const name = mechanism.name.toUpperCase();
    const canLogin = !mechanism.exclusive && this.caps.has("AUTH=LOGIN") && name !== "LOGIN";
    if (canLogin && this.caps.size > 0 && !this.caps.has(`AUTH=${name}`)) return this.login(credentials);
    const initial = mechanism.initial();
    let reply = await this.command(initial === null ? `AUTH ${name}` : `AUTH ${name} ${initial}`, `AUTH ${name} <hidden>`);
    while (reply.code === 334) reply = await this.command(mechanism.respond(reply.text), "<hidden>");
    if (reply.code === 235) return;
    if (canLogin) return this.login(credentials);
    throw refusedBy(reply.code, smtpRefusalText(reply), "auth");
  }

  private async login(credentials: SmtpCredentials): Promise<void> {
    const steps: Array<[string, string, number]> = [
      ["AUTH LOGIN", "AUTH LOGIN", 334],
      [base64Utf8(credentials.user), "<user>", 334],
      [base64Utf8(credentials.pass), "<hidden>", 235],
    ];
    for (const [line, shown, expected] of steps) {
      const reply = await this.command(line, shown);
      if (reply.code !== expected) throw refusedBy(reply.code, smtpRefusalText(reply), "auth");
    }
  }

  /** Submits one message; answers the final reply's text. */
  async send(envelope: SmtpEnvelope): Promise<string> {
    const { from, recipients, data } = envelope;
    if (recipients.length === 0) throw new SmtpError("a message with no recipients cannot be sent", { permanent: true, code: "input" });
    checkEnvelopeAddress(from, true);
    for (const r of recipients) checkEnvelopeAddress(r);

    const body = typeof data === "string" ? utf8(dotStuff(data)) : dotStuffBytes(data);
    if (this.sizeLimit !== null && body.length > this.sizeLimit) {
      let [size, limit] = [megabytes(body.length), megabytes(this.sizeLimit)];
      if (size === limit) [size, limit] = [`${body.length} bytes`, `${this.sizeLimit} bytes`];
      throw new SmtpError(`this message is ${size}, more than the ${limit} that server takes, so it was not sent`, {
        permanent: true,
        code: "too-large",
      });
    }
    const sizeParam = this.caps.has("SIZE") ? ` SIZE=${body.length}` : "";
    const mail = await this.command(`MAIL FROM:<${from}>${sizeParam}`);
    if (mail.code !== 250) throw refusedBy(mail.code, `the server would not take mail from ${from} (${mail.text})`);
    const refused: Array<{ code: number; entry: string }> = [];
    for (const r of recipients) {
      const reply = await this.command(`RCPT TO:<${r}>`);
      if (reply.code !== 250 && reply.code !== 251) refused.push({ code: reply.code, entry: `${r} (${reply.text})` });
    }
    if (refused.length > 0) {
      await this.command("RSET").catch(() => undefined);
      const which = refused.length === 1 ? "this address" : "these addresses";
      // A 5xx refusal stays a refusal however often the message is retried; when every refusal is
      // 4xx (greylisting, a full mailbox) a later attempt can succeed.
      throw new SmtpError(`the server refused ${which}: ${refused.map((r) => r.entry).join("; ")}`, {
        permanent: refused.some((r) => r.code >= 500 && r.code <= 599),
      });
    }
    const ready = await this.command("DATA");
    if (ready.code !== 354) throw refusedBy(ready.code, `the server would not accept the message (${ready.text})`);
    this.options.trace?.("C", `<${body.length} bytes of message data>`);
    for (let at = 0; at < body.length; at += DATA_PIECE) await this.write(body.subarray(at, at + DATA_PIECE));
    this.handed = true;
    let final: SmtpReply;
    try {
      this.options.trace?.("C", ".");
      await this.write(utf8("\r\n.\r\n"));
      final = await this.read();
    } catch (e) {
      throw new SmtpError(`no answer once the message was sent (${failureText(e)}) — it may have been delivered`, {
        maybeSent: true,
        cause: e,
      });
    }
    if (final.code !== 250) throw refusedBy(final.code, `the message was rejected (${final.text})`);
    return final.text;
  }

  /** QUIT, ignoring every failure. */
  async quit(): Promise<void> {
    if (this.closed) return;
    try {
      await this.command("QUIT");
    } catch {
      // The connection is closed next anyway.
    }
  }

  /** Closes the connection; never fails. */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    if (this.onAbort) this.options.signal?.removeEventListener("abort", this.onAbort);
    try {
      await this.stream.close();
    } catch {
      // Closing is best effort.
    }
  }
}
