/** A folder's name as the reader shows it. */
import { mutf7Decode } from "../lib/imap/mutf7";
import type { MailFolder } from "../lib/store/types";

export function folderLabel(folder: Pick<MailFolder, "path" | "name" | "role">, decode: boolean): string {
  if (folder.role === "inbox" && folder.path.toUpperCase() === "INBOX") return "Inbox";
  const name = folder.name || folder.path;
  return decode ? mutf7Decode(name) : name;
}
