/**
 * The message editor's decisions that need no document: which files go
 * inline, what a paste or drop inserts, link targets, mentions and the
 * plain-text signature block.
 */

/** Largest picture put inline; bigger ones are attached. */
export const INLINE_PICTURE_MAX = 10 * 1024 * 1024;
const INLINE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);

/** Whether a file goes into the body as a picture. */
export function isInlinePicture(file: { type: string; size: number }): boolean {
  return INLINE_TYPES.has(file.type.toLowerCase()) && file.size <= INLINE_PICTURE_MAX;
}

/** What the clipboard or a dragged item carries. */
export interface Carried {
  files: readonly { type: string; size: number }[];
  plain: boolean;
  html: boolean;
}

export type PasteAction = "pictures" | "files" | "html" | "text";

/**
 * What a paste inserts, and what a drop without files inserts: pictures
 * (formatted mode, every file an inline picture, no text), the files handed
 * on (files and no text at all), else the HTML (formatted mode) or the text.
 */
export function pasteAction(rich: boolean, carried: Carried): PasteAction {
  if (carried.files.length > 0 && !carried.plain) {
    if (rich && carried.files.every(isInlinePicture)) return "pictures";
    if (!carried.html) return "files";
  }
  return rich && carried.html ? "html" : "text";
}

/** A drop with files: the pictures put where it fell (formatted mode only), the rest handed on. */
export function splitDropped<F extends { type: string; size: number }>(rich: boolean, files: readonly F[]) {
  const pictures = rich ? files.filter(isInlinePicture) : [];
  return { pictures, others: files.filter((f) => !pictures.includes(f)) };
}

/** The address a typed link text points to, or null for an empty text. */
export function linkTarget(typed: string): string | null {
  const text = typed.trim();
  if (text === "") return null;
  if (/^(https?|mailto):/i.test(text)) return text;
  if (text.includes("@") && !text.includes("/")) return `mailto:${text}`;
  return `https://${text}`;
}

/** A link written with its own text, for a collapsed selection. */
export function linkHtml(typed: string): string | null {
  const target = linkTarget(typed);
  if (target == null) return null;
  return `<a href="${target.replace(/"/g, "&quot;")}">${typed.trim().replace(/[<>&]/g, "")}</a>`;
}

const MENTION_WORD = "[\\p{L}\\p{M}][\\p{L}\\p{M}\\p{N}.'’-]{0,40}";
const MENTION = new RegExp(`(^|[\\s(\\[{"'«“‘/])@(${MENTION_WORD}(?: ${MENTION_WORD})?)$`, "u");

/** An at sign and up to two typed words ending at the caret: where the at sign is and the words. */
export function mentionAt(before: string): { at: number; typed: string } | null {
  const m = MENTION.exec(before.replace(/\u00a0/g, " "));
  if (!m) return null;
  return { at: m.index + m[1].length, typed: m[2] };
}

/** The text a mention writes: the name made tidy, else the address before its at sign. */
export function mentionName(person: { name?: string | null; address: string }): string {
  const name = (person.name ?? "").replace(/\s+/g, " ").trim();
  if (name !== "" && !name.includes("@")) return name;
  const at = person.address.indexOf("@");
  return at >= 0 ? person.address.slice(0, at) : person.address;
}

/** The plain signature block: two line breaks, "-- ", a line break and the signature; none when empty. */
export function plainSignatureBlock(signature: string | null | undefined): string {
  const sig = (signature ?? "").trimEnd();
  return sig === "" ? "" : `\n\n-- \n${sig}`;
}

/**
 * Replaces the old signature block by the new one at the end of the text
 * (before the tail when the text ends with it); with no old block the new
 * one is added there. Anything else leaves the text alone.
 */
export function swapPlainSignature(text: string, oldSignature: string, newSignature: string, tail: string): string {
  const oldBlock = plainSignatureBlock(oldSignature);
  const newBlock = plainSignatureBlock(newSignature);
  if (oldBlock === newBlock) return text;
  const end = tail !== "" && text.endsWith(tail) ? text.length - tail.length : text.length;
  if (oldBlock !== "") {
    const head = text.slice(0, end);
    if (!head.endsWith(oldBlock)) return text;
    return head.slice(0, head.length - oldBlock.length) + newBlock + text.slice(end);
  }
  return text.slice(0, end) + newBlock + text.slice(end);
}

/** Whether plain text holds nothing but the tail and the account's signature block. */
export function plainIsBlank(text: string, tail: string, signature: string | null | undefined): boolean {
  let rest = text;
  const cut = tail.replace(/\n$/, "");
  if (cut !== "" && rest.endsWith(cut)) rest = rest.slice(0, rest.length - cut.length);
  const block = plainSignatureBlock(signature);
  if (block !== "" && rest.endsWith(block)) rest = rest.slice(0, rest.length - block.length);
  return rest.trim() === "";
}
