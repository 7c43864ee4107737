/**
 * IDLE (RFC 2177): the command, its continuation, the untagged reports while
 * the server holds it, and DONE. Reads go through the session's framer with
 * its caps, so a server that never ends a line during IDLE fails the command
 * instead of growing memory.
 */
import { ImapError } from "./errors";
import type { ImapLine, ReadLimits } from "./reader";

/** What the IDLE command needs of the connection. */
export interface IdleChannel {
  /** The tag of this IDLE command. */
  tag: string;
  writeLine(text: string): Promise<void>;
  readLine(limits?: ReadLimits): Promise<ImapLine>;
}

export interface IdleHandlers {
  /** Every untagged line that arrives before and during the IDLE. */
  onUntagged(text: string): void;
  /** The server accepted the IDLE; calling `done` ends it (once). */
  onIdling(done: () => void): void;
}

export interface IdleOutcome {
  /** The server accepted the IDLE (its continuation came). */
  started: boolean;
  /** The tagged status was OK. */
  ok: boolean;
  detail: string;
}

/** An untagged line during IDLE that reports a change: anything but a keepalive OK without a response code. */
export function reportsChange(line: string): boolean {
  if (/^\* OK(\s|$)/i.test(line)) return /^\* OK \[/i.test(line);
  return true;
}

/** A literal during IDLE can only be server noise: at most this many bytes. */
const IDLE_LITERAL_CAP = 65536;
const BYE = /^\* BYE\b/i;

/** Runs one IDLE to its tagged answer; `waitMs` is how long the server may stay silent while idling. */
export async function idle(channel: IdleChannel, handlers: IdleHandlers, waitMs: number): Promise<IdleOutcome> {
  const tagged = `${channel.tag} `;
  await channel.writeLine(`${channel.tag} IDLE`);
  let started = false;
  let doneSent: Promise<void> | null = null;
  const done = () => {
    doneSent ??= channel.writeLine("DONE").catch(() => undefined);
  };
  for (;;) {
    const { text } = await channel.readLine(started ? { timeoutMs: waitMs, literalCap: IDLE_LITERAL_CAP } : { literalCap: IDLE_LITERAL_CAP });
    if (BYE.test(text)) throw new ImapError("the server ended the session", false, { code: "closed" });
    if (text.startsWith(tagged)) {
      await doneSent;
      const rest = text.slice(tagged.length);
      const space = rest.indexOf(" ");
      const status = (space < 0 ? rest : rest.slice(0, space)).toUpperCase();
      return { started, ok: status === "OK", detail: space < 0 ? "" : rest.slice(space + 1).trim() };
    }
    if (text.startsWith("+") && !started) {
      started = true;
      handlers.onIdling(done);
      continue;
    }
    if (text.startsWith("* ")) handlers.onUntagged(text);
  }
}
