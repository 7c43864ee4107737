/** Folder commands: LIST, STATUS, EXAMINE and SELECT, with their parsers. */
import { ImapError } from "./errors";
import { positive, putBackLiterals, responseCodes, tokenize, tokenText } from "./parser";
import type { ImapLine } from "./reader";
import { imapString } from "./serializer";
import type { ImapSession } from "./session";

export type FolderRole = "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive";

/** One folder of a LIST answer. */
export interface ListedFolder {
  /** The name as the server gives it, still in modified UTF-7. */
  path: string;
  /** The last part of the path after the delimiter, or the whole path. */
  name: string;
  delimiter: string | null;
  role: FolderRole | null;
}

/** Numbers of a folder; a missing number, and 0, are null. */
export interface MailboxStatus {
  uidvalidity: number | null;
  uidnext: number | null;
  messages: number | null;
  highestModseq: number | null;
}

/** SELECT also tells whether the folder keeps arbitrary keywords (PERMANENTFLAGS holds \*), or null when not said. */
export interface SelectedFolder extends MailboxStatus {
  keywords: boolean | null;
}

const ROLES: Array<[string, FolderRole]> = [
  ["\\sent", "sent"],
  ["\\drafts", "drafts"],
  ["\\trash", "trash"],
  ["\\junk", "junk"],
  ["\\archive", "archive"],
];

function unescapeQuoted(text: string): string {
  return text.replace(/\\(.)/g, "$1");
}

/** One untagged LIST line as a folder; null for lines that are no LIST reply and for \Noselect or \NonExistent folders. */
export function parseListLine(line: ImapLine): ListedFolder | null {
  const head = /^\* LIST \(/i.exec(line.text);
  if (!head) return null;
  const tokens = tokenize(line.text, head[0].length - 1);
  const attrs = tokens[0];
  const delim = tokens[1];
  if (attrs?.kind !== "list" || !delim || delim.kind === "list") return null;
  const attributes = attrs.items.flatMap((t) => (t.kind === "atom" ? [t.value.toLowerCase()] : []));
  if (attributes.includes("\\noselect") || attributes.includes("\\nonexistent")) return null;
  const delimiter = delim.kind === "atom" && delim.value.toUpperCase() === "NIL" ? null : tokenText(delim, line.literals);
  const pathToken = tokens[2];
  let path: string;
  if (pathToken?.kind === "literal" && tokens.length === 3) {
    path = tokenText(pathToken, line.literals) ?? "";
  } else {
    // The rest of the line is the path, so a server that leaves spaces unquoted is still understood.
    const rest = restAfterDelimiter(line.text, head[0].length - 1);
    if (rest === null) return null;
    let text = putBackLiterals({ ...line, text: rest }).trim();
    if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) text = unescapeQuoted(text.slice(1, -1));
    path = text;
  }
  if (path === "") return null;
  const name = delimiter && path.includes(delimiter) ? path.slice(path.lastIndexOf(delimiter) + delimiter.length) : path;
  let role: FolderRole | null = null;
  if (path.toUpperCase() === "INBOX" || attributes.includes("\\inbox")) role = "inbox";
  else role = ROLES.find(([attr]) => attributes.includes(attr))?.[1] ?? null;
  return { path, name: name || path, delimiter: delimiter || null, role };
}

function restAfterDelimiter(text: string, listStart: number): string | null {
  const close = text.indexOf(")", listStart);
  if (close < 0) return null;
  let i = close + 1;
  while (text[i] === " ") i++;
  if (text[i] === '"') {
    i++;
    while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
    i++;
  } else {
    while (i < text.length && text[i] !== " ") i++;
  }
  return text.slice(i);
}

/** LIST "" "*": every selectable folder. */
export async function list(session: ImapSession): Promise<ListedFolder[]> {
  const reply = await session.exec(['LIST "" "*"']);
  if (!reply.ok) throw new ImapError(`the server would not list its folders (${reply.detail})`);
  const folders = reply.lines.flatMap((l) => {
    const f = parseListLine(l);
    return f ? [f] : [];
  });
  if (folders.length === 0 && !reply.lines.some((l) => /^\* LIST \(/i.test(l.text))) {
    const mention = reply.lines.find((l) => /\bLIST\b/i.test(l.text));
    const tail = mention
      ? ` (first LIST line: ${putBackLiterals(mention).slice(0, 120)})`
      : ` (${reply.lines.length} lines, none of them a LIST reply)`;
    throw new ImapError(
      `the server listed no folders at all — every mailbox has an INBOX, so its answer was not understood${tail}`,
    );
  }
  return folders;
}

/** The personal namespace: the prefix every folder of one's own is made under, and its delimiter. */
export interface PersonalNamespace {
  prefix: string;
  delimiter: string | null;
}

/** The first personal namespace of an untagged NAMESPACE line; null when there is none or the line is no such answer. */
export function parseNamespace(lines: readonly ImapLine[]): PersonalNamespace | null {
  for (const line of lines) {
    const head = /^\* NAMESPACE /i.exec(line.text);
    if (!head) continue;
    const personal = tokenize(line.text, head[0].length)[0];
    if (personal?.kind !== "list") return null;
    const first = personal.items[0];
    if (first?.kind !== "list") return null;
    const prefix = tokenText(first.items[0], line.literals);
    if (prefix === null) return null;
    const d = first.items[1];
    const delimiter = !d || (d.kind === "atom" && d.value.toUpperCase() === "NIL") ? null : tokenText(d, line.literals);
    return { prefix, delimiter: delimiter || null };
  }
  return null;
}

/** NAMESPACE when the server offers it: its first personal namespace, or null. */
export async function namespace(session: ImapSession): Promise<PersonalNamespace | null> {
  if (!session.capabilities.has("NAMESPACE")) return null;
  const reply = await session.exec(["NAMESPACE"]);
  if (!reply.ok) return null;
  return parseNamespace(reply.lines);
}

/** The numbers of an untagged STATUS line. */
export function parseStatus(lines: readonly ImapLine[]): MailboxStatus {
  const state: MailboxStatus = { uidvalidity: null, uidnext: null, messages: null, highestModseq: null };
  for (const line of lines) {
    const head = /^\* STATUS /i.exec(line.text);
    if (!head) continue;
    const tokens = tokenize(line.text, head[0].length);
    const items = tokens.find((t) => t.kind === "list");
    if (items?.kind !== "list") continue;
    for (let i = 0; i + 1 < items.items.length; i += 2) {
      const key = tokenText(items.items[i], line.literals)?.toUpperCase();
      const value = positive(tokenText(items.items[i + 1], line.literals));
      if (key === "UIDVALIDITY") state.uidvalidity = value;
      else if (key === "UIDNEXT") state.uidnext = value;
      else if (key === "MESSAGES") state.messages = value;
      else if (key === "HIGHESTMODSEQ") state.highestModseq = value;
    }
    break;
  }
  return state;
}

/** STATUS path (items). */
export async function status(
  session: ImapSession,
  path: string,
  items: readonly string[] = ["UIDVALIDITY", "UIDNEXT", "MESSAGES"],
): Promise<MailboxStatus> {
  const words = items.filter((w) => /^[A-Za-z0-9.-]+$/.test(w)).join(" ");
  const reply = await session.exec(["STATUS ", imapString(path), ` (${words})`]);
  if (!reply.ok) throw new ImapError(`that folder could not be read (${reply.detail})`);
  return parseStatus(reply.lines);
}

/** Numbers, the keyword permission and READ-ONLY of an EXAMINE or SELECT answer. */
export function parseSelect(lines: readonly ImapLine[], tagged: string): SelectedFolder & { readOnly: boolean } {
  const out: SelectedFolder & { readOnly: boolean } = {
    uidvalidity: null,
    uidnext: null,
    messages: null,
    highestModseq: null,
    keywords: null,
    readOnly: false,
  };
  for (const text of [...lines.map((l) => l.text), tagged]) {
    const exists = /^\* (\d+) EXISTS\b/i.exec(text);
    if (exists) out.messages = positive(exists[1]);
    for (const code of responseCodes(text)) {
      const first = code.args.split(" ")[0];
      if (code.name === "UIDVALIDITY") out.uidvalidity = positive(first);
      else if (code.name === "UIDNEXT") out.uidnext = positive(first);
      else if (code.name === "HIGHESTMODSEQ") out.highestModseq = positive(first);
      else if (code.name === "READ-ONLY") out.readOnly = true;
      else if (code.name === "PERMANENTFLAGS") out.keywords = /(^|[\s(])\\\*([\s)]|$)/.test(code.args);
    }
  }
  return out;
}

/** EXAMINE path: opens the folder read-only. */
export async function examine(session: ImapSession, path: string): Promise<MailboxStatus> {
  const reply = await session.exec(["EXAMINE ", imapString(path)]);
  if (!reply.ok) throw new ImapError(`that folder could not be opened (${reply.detail})`);
  const { uidvalidity, uidnext, messages, highestModseq } = parseSelect(reply.lines, reply.detail);
  return { uidvalidity, uidnext, messages, highestModseq };
}

/** SELECT path: opens the folder for changes; a read-only folder fails for good. */
export async function select(session: ImapSession, path: string): Promise<SelectedFolder> {
  const reply = await session.exec(["SELECT ", imapString(path)]);
  if (!reply.ok) throw new ImapError(`that folder could not be opened for writing (${reply.detail})`);
  const { readOnly, ...folder } = parseSelect(reply.lines, reply.detail);
  if (readOnly) throw new ImapError("that folder is read-only on the server, so it cannot be changed", true, { code: "read-only" });
  return folder;
}
