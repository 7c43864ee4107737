/**
 * Text helpers of the email-to-task dialog: the task's title, description and
 * comment made from a message, the name of the attached .eml file and the
 * size texts of the attachment choice. All of them run in time linear in the
 * message text, since a message body may be several megabytes.
 */

/** The largest file attached to a task: 25 MB. */
export const MAX_ATTACHMENT_BYTES = 26_214_400;
export const MAX_ATTACHMENT_MB = 25;
export const DESCRIPTION_TEXT_LIMIT = 6000;
export const COMMENT_TEXT_LIMIT = 2000;
export const TITLE_LIMIT = 200;
export const EML_NAME_LIMIT = 80;

/** What the dialog knows of the message it turns into work. */
export interface EmailFacts {
  subject: string;
  /** "Name <address>" or the address alone. */
  author: string;
  /** The message's date: milliseconds since 1970, or an ISO text. */
  date: number | string | null;
  text: string;
}

/** The name of a sender given as `"Name" <address>`; any other text whole, trimmed. */
export function senderName(author: string): string {
  const text = author.trim();
  const open = text.lastIndexOf("<");
  if (open >= 0 && text.endsWith(">") && open > 0 && /\s/.test(text[open - 1]!)) {
    const address = text.slice(open + 1, -1).trim();
    let name = text.slice(0, open).trim();
    if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).trim();
    else if (name.startsWith('"')) name = name.slice(1).trim();
    else if (name.endsWith('"')) name = name.slice(0, -1).trim();
    return name || address;
  }
  if (open === 0 && text.endsWith(">")) return text.slice(1, -1).trim();
  return text;
}

// One reply or forward marker in front of a subject (with an optional count
// such as "Re[2]"), or an [External] tag, with the white space around it.
const SUBJECT_MARKER =
  /^\s*(?:(?:re|fw|fwd|aw|wg|sv|vs|antw|tr|rif|r|i|απ|σχετ|πρθ|πρωθ)\s*(?:\[\d+\])?\s*:|\[(?:external|ext|extern)\])\s*/iu;

/** A task title from a subject, without reply and forward markers; at most 200 characters. */
export function taskTitleFromSubject(subject: string | null | undefined, sender?: string | null): string {
  let title = (subject ?? "").replace(/\s+/g, " ").trim();
  for (let i = 0; i < 10; i++) {
    const next = title.replace(SUBJECT_MARKER, "");
    if (next === title) break;
    title = next;
  }
  title = title.trim();
  if (!title) title = `Email from ${sender?.trim() || "someone"}`;
  return title.length > TITLE_LIMIT ? title.slice(0, TITLE_LIMIT - 1) + "…" : title;
}

const DASHED_SEPARATORS = ["original message", "forwarded message", "αρχικό μήνυμα", "προωθημένο μήνυμα"];
const HEADER_WORDS = ["sent", "date", "στάλθηκε", "ημερομηνία", "gesendet"];

/** Whether `line` (lower case, trimmed) starts with `start`, ends with `end` and has 4 to 200 characters between. */
function framed(line: string, start: string, end: string): boolean {
  const between = line.length - start.length - end.length;
  return between >= 4 && between <= 200 && line.startsWith(start) && line.endsWith(end);
}

function dashedSeparator(line: string): boolean {
  let from = 0;
  let to = line.length;
  while (from < to && line[from] === "-") from++;
  while (to > from && line[to - 1] === "-") to--;
  if (from < 2 || line.length - to < 2) return false;
  return DASHED_SEPARATORS.includes(line.slice(from, to).trim());
}

function startsWithHeader(line: string, words: readonly string[]): boolean {
  for (const w of words) {
    if (line.startsWith(w)) {
      const rest = line.slice(w.length).trimStart();
      if (rest.startsWith(":")) return true;
    }
  }
  return false;
}

function isSeparator(lines: readonly string[], i: number): boolean {
  const line = lines[i]!.trim().toLowerCase();
  if (dashedSeparator(line) || /^_{10,}$/.test(line)) return true;
  // Every other separator is a short line.
  if (line.length > 400) return false;
  if (framed(line, "on", "wrote:") || framed(line, "στις", "έγραψε:")) return true;
  if (framed(line, "le", "a écrit:") || framed(line, "le", "a écrit :")) return true;
  if (line.startsWith("am") && line.endsWith(":")) {
    const at = line.lastIndexOf("schrieb");
    if (at - 2 >= 4 && at - 2 <= 200) return true;
  }
  if (startsWithHeader(line, ["from", "από"]) && line.slice(line.indexOf(":") + 1).trim()) {
    for (let j = i + 1; j <= i + 3 && j < lines.length; j++) {
      if (startsWithHeader(lines[j]!.trim().toLowerCase(), HEADER_WORDS)) return true;
    }
  }
  return false;
}

/** The new part of a reply: the text above the first quoted-message separator. */
export function stripQuoted(text: string): string {
  const lines = text.split(/\r?\n/);
  for (let i = 1; i < lines.length; i++) {
    if (!isSeparator(lines, i)) continue;
    const before = lines.slice(0, i).join("\n").trim();
    if (before) return before;
    break;
  }
  let end = lines.length;
  while (end > 0 && (lines[end - 1]!.trim() === "" || lines[end - 1]!.trimStart().startsWith(">"))) end--;
  const kept = lines.slice(0, end).join("\n").trim();
  return kept || text.trim();
}

/** The text cut to `limit` characters at a break where one lies late enough, with the shortened note. */
export function shortenText(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let cut = text.slice(0, limit);
  const breakAt = Math.max(cut.lastIndexOf("\n"), cut.lastIndexOf(" "));
  if (breakAt > limit * 0.6) cut = cut.slice(0, breakAt);
  return `${cut.trimEnd()}\n\n… (shortened; the whole email is attached)`;
}

/** The message's date in the user's language, or null when it cannot be read. */
export function emailDateText(date: EmailFacts["date"], locale?: string): string | null {
  if (date == null || date === "") return null;
  const when = new Date(date);
  if (Number.isNaN(when.getTime())) return null;
  return when.toLocaleString(locale, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** The description of a task made from the message: its header lines and the new part of its text. */
export function taskDescriptionText(facts: EmailFacts, locale?: string): string {
  const date = emailDateText(facts.date, locale);
  const lines = [`From: ${facts.author}`];
  if (date) lines.push(`Date: ${date}`);
  lines.push(`Subject: ${facts.subject || "(no subject)"}`);
  const body = stripQuoted(facts.text);
  return body ? `${lines.join("\n")}\n\n${shortenText(body, DESCRIPTION_TEXT_LIMIT)}` : lines.join("\n");
}

/** A comment made from the message: who sent it, when, its subject and the new part of its text. */
export function taskCommentText(facts: EmailFacts, locale?: string): string {
  const date = emailDateText(facts.date, locale);
  const head = `Email from ${senderName(facts.author)}${date ? `, ${date}` : ""}: ${facts.subject || "(no subject)"}`;
  const body = stripQuoted(facts.text);
  return body ? `${head}\n\n${shortenText(body, COMMENT_TEXT_LIMIT)}` : head;
}

/** The file name of the attached message: its subject made safe, at most 80 characters, and ".eml". */
export function emlFileName(subject: string | null | undefined): string {
  const safe = (subject ?? "")
    // eslint-disable-next-line no-control-regex
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, EML_NAME_LIMIT)
    .trim();
  return `${safe || "email"}.eml`;
}

/** A file size as whole kilobytes (at least 1) below 1 MB, else megabytes with one decimal. */
export function attachSizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Whether a file may be attached to a task. */
export function attachable(bytes: number): boolean {
  return bytes <= MAX_ATTACHMENT_BYTES;
}
