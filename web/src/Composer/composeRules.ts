/**
 * The composer's decisions that need no screen: whether the text speaks of
 * an attachment, the Send later choices, the size limit, the names of the
 * files written to the outbox and the send settings.
 */
import { foldText } from "../lib/store/fold";
import { formatBytes } from "../lib/format/format";

/** Attachments plus pictures inside the body may come to this much. */
export const SEND_LIMIT = 25 * 1024 * 1024;

/** Undo Send delays offered, in seconds. */
export const UNDO_CHOICES = [0, 5, 10, 20, 30] as const;

export interface SendPrefs {
  undoSeconds: (typeof UNDO_CHOICES)[number];
}

/** The stored send settings over the defaults; an unknown delay counts as the default 10 s. */
export function sendPrefs(stored: unknown): SendPrefs {
  const merged = { undoSeconds: 10, ...(stored && typeof stored === "object" ? stored : {}) } as { undoSeconds: unknown };
  const undo = UNDO_CHOICES.find((c) => c === merged.undoSeconds) ?? 10;
  return { undoSeconds: undo };
}

/** The user's own lines: up to the signature or a forwarded or original message, without quotes and attributions. */
function ownLines(text: string): string[] {
  const out: string[] = [];
  for (const line of text.replace(/\r\n?/g, "\n").split("\n")) {
    if (line === "-- " || /^-{5,}\s*(forwarded message|original message)/i.test(line)) break;
    if (/^\s*>/.test(line)) continue;
    if (/^On.{4,200}wrote:\s*$/.test(line) || /^Στις.{4,200}έγραψε:\s*$/.test(line)) continue;
    out.push(line);
  }
  return out;
}

const MENTIONS = [
  /\b(?:attach|attached|attaching|attachment|attachments)\b/,
  /\b(?:enclose|enclosed)\b/,
  /\bplease\s+find\b/,
  /\bsee\s+the\s+(?:file|document|pdf)/,
  /(?<!\p{L})συνημμεν(?:ο|α|ου|ων)/u,
  /(?<!\p{L})επισυναπτ(?:ω|εται|ονται|ουμε|ετε)/u,
  /(?<!\p{L})επισυναψ(?:η|α|αμε)/u,
  /(?<!\p{L})σας (?:στελνω|στελνουμε|αποστελλω) (?:το|τα) (?:αρχει|εγγραφ)/u,
];

/** Whether the user's own lines speak of an attachment, in English or Greek. */
export function mentionsAttachment(text: string): boolean {
  const folded = foldText(ownLines(text).join("\n"));
  return MENTIONS.some((re) => re.test(folded));
}

export interface SendLaterPreset {
  label: string;
  at: number;
}

function at(now: Date, days: number, hour: number): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, hour, 0, 0, 0).getTime();
}

/** Tonight at 21:00 (before 21:00), tomorrow at 08:00, and Monday at 08:00 on a Friday or Saturday. */
export function sendLaterPresets(now: Date = new Date()): SendLaterPreset[] {
  const out: SendLaterPreset[] = [];
  if (now.getHours() < 21) out.push({ label: "Tonight at 21:00", at: at(now, 0, 21) });
  out.push({ label: "Tomorrow at 08:00", at: at(now, 1, 8) });
  const day = now.getDay();
  if (day === 5 || day === 6) out.push({ label: "Monday at 08:00", at: at(now, day === 5 ? 3 : 2, 8) });
  return out;
}

/** The size sentence when attachments and pictures pass the limit, else null. */
export function sizeProblem(attachmentBytes: number, pictureBytes: number, attachments: number): string | null {
  const total = attachmentBytes + pictureBytes;
  if (total <= SEND_LIMIT) return null;
  const what = attachments === 0 ? "pictures" : pictureBytes > 0 ? "attachments and pictures" : "attachments";
  return `The ${what} come to ${formatBytes(total)}; most mail servers refuse more than 25 MB.`;
}

const NAME_BYTES = 100;

/**
 * The file name of an attachment in the outbox: its index, a hyphen and
 * the name with slashes, backslashes and control characters replaced,
 * cut to 100 UTF-8 bytes without splitting a character. The message
 * itself keeps the whole name.
 */
export function outboxFileName(index: number, name: string): string {
  const clean = name.replace(/[/\\\p{Cc}]/gu, "_");
  let out = "";
  let bytes = 0;
  const encoder = new TextEncoder();
  for (const ch of clean) {
    const n = encoder.encode(ch).length;
    if (bytes + n > NAME_BYTES) break;
    out += ch;
    bytes += n;
  }
  return `${index}-${out}`;
}

/** The part of an address field being typed: after the last comma or semicolon outside quotes. */
export function typedPart(text: string): { start: number; part: string } {
  let quoted = false;
  let cut = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === "," || c === ";")) cut = i + 1;
  }
  const rest = text.slice(cut);
  const lead = rest.length - rest.trimStart().length;
  return { start: cut + lead, part: rest.slice(lead) };
}
