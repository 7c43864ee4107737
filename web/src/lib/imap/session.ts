/**
 * The narrow context that each command module works through: run one
 * command, read the capabilities. Commands never see the connection itself.
 */
import type { ImapLine } from "./reader";
import type { CommandPart } from "./serializer";

/** The answer to one tagged command. */
export interface ImapReply {
  /** The tagged status was OK. */
  ok: boolean;
  /** The untagged lines, each with its literals. */
  lines: ImapLine[];
  /** The tagged text after OK, NO or BAD, trimmed. */
  detail: string;
}

export interface ExecOptions {
  /** Answers a continuation request (text after "+"); null sends an empty line. */
  onContinue?: (text: string) => string | null;
  /** Tag as "A" and the bare number (APPEND) instead of four zero-padded digits. */
  plainTag?: boolean;
  /** The command carries a secret: tracing shows only its first word. */
  secret?: boolean;
}

export interface ImapSession {
  readonly capabilities: ReadonlySet<string>;
  exec(parts: readonly CommandPart[], options?: ExecOptions): Promise<ImapReply>;
  /**
   * Sends several commands without waiting for an answer in between, then
   * reads their answers in order. Only for commands that never wait for a
   * continuation request (literals go non-synchronising, LITERAL+).
   */
  pipeline?(commands: readonly (readonly CommandPart[])[], options?: ExecOptions): Promise<ImapReply[]>;
}
