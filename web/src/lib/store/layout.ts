/**
 * Where the store keeps message files under the message tree: one Maildir++
 * style directory per folder, every message in its `cur`.
 */

const KEEP = /[A-Za-z0-9 _\-&,+=@]/u;
const encoder = new TextEncoder();

/** One part of a folder path with every character outside the kept set written as %XX of its UTF-8 bytes. */
export function escapePart(part: string): string {
  let out = "";
  for (const ch of part) {
    if (KEEP.test(ch)) {
      out += ch;
      continue;
    }
    for (const byte of encoder.encode(ch)) out += `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return out;
}

/** True for the path of an Inbox (any letter case). */
export function isInboxPath(path: string): boolean {
  return path.toUpperCase() === "INBOX";
}

/** The directory of a folder: the account folder for an Inbox, else `<account>/.<escaped parts joined by dots>`. */
export function folderDirectory(account: string, path: string, delimiter: string | null): string {
  if (isInboxPath(path)) return account;
  const parts = delimiter ? path.split(delimiter) : [path];
  return `${account}/.${parts.map(escapePart).join(".")}`;
}

/** The directories removed with a folder: for an Inbox only its `cur`, `new` and `tmp`, so other folders survive. */
export function folderDirectoriesToRemove(account: string, path: string, delimiter: string | null): string[] {
  if (isInboxPath(path)) return [`${account}/cur`, `${account}/new`, `${account}/tmp`];
  return [folderDirectory(account, path, delimiter)];
}

let counter = 0;

function randomPart(): string {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  const n = (words[0] * 2 ** 21 + (words[1] >>> 11)) % 36 ** 8;
  return n.toString(36);
}

/** A fresh message file name: `<seconds>.M<counter>R<random>.varnoke`. */
export function newMessageFileName(date: number): string {
  counter = (counter + 1) % 1_000_000;
  return `${Math.floor(date / 1000)}.M${counter}R${randomPart()}.varnoke`;
}

/** A fresh path for a message file in a folder directory. */
export function newMessagePath(directory: string, date: number): string {
  return `${directory}/cur/${newMessageFileName(date)}`;
}

/** The last component of a relative path. */
export function baseName(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

/** The path of one outbox attachment; slashes and backslashes of the name become `_`. */
export function outboxAttachmentPath(item: string, index: number, fileName: string): string {
  return `outbox/${item}/${index}-${fileName.replace(/[/\\]/g, "_")}`;
}
