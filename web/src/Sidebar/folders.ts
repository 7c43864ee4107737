/** How folders are named and ordered wherever they are listed (sidebar, reader, pickers, import and export). */
import { mutf7Decode } from "../lib/imap/mutf7";
import type { MailFolder } from "../lib/store/types";

type Named = Pick<MailFolder, "path" | "name" | "role">;
type Placed = Pick<MailFolder, "path" | "delimiter" | "role">;

/** "Inbox" for the inbox at `INBOX`; otherwise the name, decoded from modified UTF-7 when `decode` is set. */
export function folderDisplayName(folder: Named, decode: boolean): string {
  if (folder.role === "inbox" && folder.path.toUpperCase() === "INBOX") return "Inbox";
  if (!decode) return folder.name;
  try {
    return mutf7Decode(folder.name);
  } catch {
    return folder.name;
  }
}

const ROLE_ORDER = ["inbox", "drafts", "sent", "archive", "junk", "trash"];

/** The path up to the first delimiter (the whole path without one). */
export function topLevelPath(folder: Pick<MailFolder, "path" | "delimiter">): string {
  if (!folder.delimiter) return folder.path;
  const at = folder.path.indexOf(folder.delimiter);
  return at < 0 ? folder.path : folder.path.slice(0, at);
}

/** The number of delimiter-separated parts of the path, minus one. */
export function folderDepth(folder: Pick<MailFolder, "path" | "delimiter">): number {
  if (!folder.delimiter) return 0;
  return folder.path.split(folder.delimiter).length - 1;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/**
 * Folders by the role of their top-level folder (inbox, drafts, sent,
 * archive, junk, trash, then the rest), then by the top-level part, then by
 * the whole path, ignoring case and accents.
 */
export function folderOrder<F extends Placed>(folders: readonly F[]): F[] {
  const roles = new Map(folders.map((f) => [f.path, f.role]));
  const rank = (f: F) => {
    const role = roles.get(topLevelPath(f));
    const at = role ? ROLE_ORDER.indexOf(role) : -1;
    return at < 0 ? ROLE_ORDER.length : at;
  };
  return [...folders].sort(
    (a, b) =>
      rank(a) - rank(b) || collator.compare(topLevelPath(a), topLevelPath(b)) || collator.compare(a.path, b.path),
  );
}
