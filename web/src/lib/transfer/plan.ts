/** Which listed files of a picked source go into which mailbox and folder. */
import { mutf7Decode } from "../imap/mutf7";
import { scanMaildirs, type PlanItem } from "./layouts";

export interface PlanFolder {
  folder: string;
  items: PlanItem[];
}

export interface PlanMailbox {
  name: string;
  folders: PlanFolder[];
}

export interface ImportPlan {
  skipped: number;
  mailboxes: PlanMailbox[];
}

export interface ListedEntry {
  path: string;
  size: number;
}

export function mailboxNameForRoot(root: string, picked: string): string {
  const parts = root.split("/").filter((p) => p !== "" && p.toLowerCase() !== "maildir");
  if (parts.length >= 2) {
    const user = parts[parts.length - 1];
    const domain = parts[parts.length - 2];
    if (domain.includes(".") && !user.includes(".")) return `${user}@${domain}`;
  }
  return parts.at(-1) ?? picked;
}

const SUFFIX = /\.(mbox|sbd|mbx)$/i;
const unsuffix = (part: string) => part.replace(SUFFIX, "");
// ".tar.gz" is one suffix: a backup picked as "mail.tar.gz" is "mail", not "mail.tar".
const ARCHIVE = /\.(tar\.gz|zip|tar|tgz|gz)$/i;

export function importFolderName(path: string, picked: string): string {
  const parts = path.split("/");
  const file = parts[parts.length - 1];
  const dirs = parts.slice(0, -1);
  const lower = file.toLowerCase();
  const single = lower.endsWith(".eml") || lower.endsWith(".emlx");
  const bundle = dirs.findIndex((d) => d.toLowerCase().endsWith(".mbox"));
  if (bundle >= 0 && (file === "mbox" || single)) return dirs.slice(0, bundle + 1).map(unsuffix).join("/");
  if (single) {
    if (dirs.length > 0) return dirs.map(unsuffix).join("/");
    return unsuffix(picked.replace(ARCHIVE, "")) || "Imported";
  }
  return [...dirs, file].map(unsuffix).join("/");
}

const IGNORED = new Set(["maildirfolder", "subscriptions", "dovecot-uidlist", "dovecot-keywords", "dovecot.index", "maildirsize"]);

function kindOf(file: string, looseFiles: boolean): PlanItem["kind"] | null {
  const lower = file.toLowerCase();
  if (lower.endsWith(".emlx")) return "emlx";
  if (lower.endsWith(".eml")) return "eml";
  if (lower === "mbox" || lower.endsWith(".mbox") || lower.endsWith(".mbx") || !lower.includes(".")) return "mbox";
  // A .txt picked on its own is read as an mbox (kept only when it begins with "From ").
  if (looseFiles && lower.endsWith(".txt")) return "mbox";
  return null;
}

/**
 * The plan of a picked source. `looseFiles` is set for files picked one by
 * one, where a .txt file may be an mbox.
 */
export function planImport(picked: string, entries: readonly ListedEntry[], looseFiles = false): ImportPlan {
  const sizes = new Map(entries.map((e) => [e.path, e.size]));
  const boxes = new Map<string, Map<string, PlanItem[]>>();
  const folderOf = (root: string, folder: string) => {
    let box = boxes.get(root);
    if (!box) boxes.set(root, (box = new Map()));
    let items = box.get(folder);
    if (!items) box.set(folder, (items = []));
    return items;
  };
  const messages = scanMaildirs(entries.map((e) => e.path));
  const maildirRoots = new Set<string>();
  for (const m of messages) maildirRoots.add(m.root);
  const markers: { root: string; folder: string }[] = [];
  for (const e of entries) {
    const parts = e.path.split("/");
    if (parts.length < 2 || parts[parts.length - 1] !== "maildirfolder") continue;
    const parent = parts[parts.length - 2];
    if (!parent.startsWith(".") || parent.length < 2) continue;
    const folder = parent.slice(1).split(".").map((p) => mutf7Decode(p)).join("/");
    markers.push({ root: parts.slice(0, -2).join("/"), folder: folder.toLowerCase() === "inbox" ? "INBOX" : folder });
  }
  const roots = new Set([...maildirRoots, ...markers.map((m) => m.root)]);
  const rootKey = (root: string) => `m:${root}`;
  for (const m of messages) folderOf(rootKey(m.root), m.folder).push({ path: m.path, kind: "maildir", size: sizes.get(m.path) ?? 0 });
  for (const m of markers) folderOf(rootKey(m.root), m.folder);

  let skipped = 0;
  for (const e of entries) {
    const parts = e.path.split("/");
    if (parts.some((p) => p === "cur" || p === "new" || p === "tmp")) continue;
    const file = parts[parts.length - 1];
    const lower = file.toLowerCase();
    if (IGNORED.has(lower) || lower.startsWith("dovecot") || lower.startsWith(".")) continue;
    const kind = kindOf(file, looseFiles && parts.length === 1);
    if (!kind || e.size === 0) {
      skipped++;
      continue;
    }
    const name = kind === "mbox" && lower.endsWith(".txt") ? file.slice(0, -4) : e.path;
    folderOf("loose", importFolderName(name === e.path ? e.path : name, picked)).push({ path: e.path, kind, size: e.size });
  }

  const many = roots.size > 1;
  const mailboxes: PlanMailbox[] = [];
  for (const [key, folders] of boxes) {
    const name = key.startsWith("m:") && many ? mailboxNameForRoot(key.slice(2), picked) : "";
    const list = [...folders].map(([folder, items]) => ({ folder, items }));
    list.sort((a, b) => (a.folder === "INBOX" ? -1 : b.folder === "INBOX" ? 1 : a.folder.localeCompare(b.folder)));
    mailboxes.push({ name, folders: list });
  }
  return { skipped, mailboxes };
}

/** The top-level folder a mailbox of the plan goes into on this computer. */
export function importBaseName(mailbox: string, picked: string): string {
  const base = mailbox || picked.replace(/\.(tar\.gz|zip|tar|tgz|gz|mbox)$/i, "") || "Imported";
  return base.replaceAll("/", "-");
}

/** A plan folder's name as shown and as made on this computer: "Inbox" for INBOX. */
export const folderLabel = (folder: string) => (folder === "INBOX" ? "Inbox" : folder);

/** One plan folder of an import and the folder it goes into. */
export interface ImportTarget {
  /** The top-level folder on this computer (its mailbox's base name). */
  base: string;
  folder: PlanFolder;
  /** The target folder: below `base` on this computer, the plan's name on a server. */
  path: string;
}

/**
 * The target folder of every folder of `boxes`, in plan order. Two plan
 * folders that would land in one folder (a Maildir's INBOX and an mbox called
 * Inbox; two mailboxes of one name) stay apart: the later one gets " (2)",
 * " (3)" and so on after its last level. On a server, any spelling of INBOX
 * is the one Inbox.
 */
export function importTargets(boxes: readonly PlanMailbox[], picked: string, local: boolean): ImportTarget[] {
  const taken = new Set<string>();
  const key = (path: string) => (path.toUpperCase() === "INBOX" ? "INBOX" : path);
  const out: ImportTarget[] = [];
  for (const box of boxes) {
    const base = importBaseName(box.name, picked);
    for (const folder of box.folders) {
      const wanted = local ? `${base}/${folderLabel(folder.folder)}` : folder.folder;
      let path = wanted;
      for (let n = 2; taken.has(key(path)); n++) path = `${folderLabel(key(wanted))} (${n})`;
      taken.add(key(path));
      out.push({ base, folder, path });
    }
  }
  return out;
}

/** The proposed name of a copied folder: its path with "/" between levels, decoded for a server account. */
export function copyTargetName(source: { kind: string }, folder: { path: string; delimiter: string | null }): string {
  if (folder.path.toLowerCase() === "inbox") return "INBOX";
  const parts = folder.delimiter ? folder.path.split(folder.delimiter) : [folder.path];
  return parts.map((p) => (source.kind === "local" ? p : mutf7Decode(p))).join("/");
}
