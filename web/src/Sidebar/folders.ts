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

/**
 * The path as the user sees its place: without the account's namespace
 * prefix (a server keeping one's folders under "INBOX." lists "INBOX.Archive"
 * as one's own top-level "Archive"). The prefix itself, or a path outside
 * it, stays whole.
 */
function placedPath(path: string, prefix: string): string {
  if (prefix === "" || path.length <= prefix.length) return path;
  return path.slice(0, prefix.length).toUpperCase() === prefix.toUpperCase() ? path.slice(prefix.length) : path;
}

/** The path up to the first delimiter (the whole path without one), inside the namespace `prefix` when given. */
export function topLevelPath(folder: Pick<MailFolder, "path" | "delimiter">, prefix = ""): string {
  const path = placedPath(folder.path, prefix);
  if (!folder.delimiter) return path;
  const at = path.indexOf(folder.delimiter);
  return at < 0 ? path : path.slice(0, at);
}

/** The number of delimiter-separated parts of the path (inside the namespace `prefix` when given), minus one. */
export function folderDepth(folder: Pick<MailFolder, "path" | "delimiter">, prefix = ""): number {
  if (!folder.delimiter) return 0;
  return placedPath(folder.path, prefix).split(folder.delimiter).length - 1;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/**
 * Folders by the role of their top-level folder (inbox, drafts, sent,
 * archive, junk, trash, then the rest), then by the top-level part, then by
 * the whole path, ignoring case and accents. With the account's namespace
 * `prefix`, the folders under it count as top-level folders of their own.
 */
export function folderOrder<F extends Placed>(folders: readonly F[], prefix = ""): F[] {
  const roles = new Map(folders.map((f) => [placedPath(f.path, prefix), f.role]));
  const rank = (f: F) => {
    const role = roles.get(topLevelPath(f, prefix));
    const at = role ? ROLE_ORDER.indexOf(role) : -1;
    return at < 0 ? ROLE_ORDER.length : at;
  };
  return [...folders].sort(
    (a, b) =>
      rank(a) - rank(b) ||
      collator.compare(topLevelPath(a, prefix), topLevelPath(b, prefix)) ||
      collator.compare(a.path, b.path),
  );
}

/**
 * The prefix an account's folder rows show before a pass has stored the
 * server's namespace: "INBOX" and the delimiter when every folder but the
 * Inbox lies below it, else none.
 */
export function listedPrefix(folders: readonly Pick<MailFolder, "path" | "delimiter">[]): string {
  const delimiter = folders.find((f) => f.delimiter)?.delimiter;
  const others = folders.filter((f) => f.path.toUpperCase() !== "INBOX");
  if (!delimiter || others.length === 0) return "";
  return others.every((f) => f.path.toUpperCase().startsWith(`INBOX${delimiter}`)) ? `${others[0]!.path.slice(0, 5)}${delimiter}` : "";
}
