/** Writes folders of the mail store out as Maildir, mbox or .eml files through an export sink. */
import type { MessageRow } from "../store/types";
import { exportFileName, exportFolderPath, maildirFolderName, maildirUniqueName, writeMboxMessage, type ExportSink } from "./layouts";

export type ExportFormat = "maildir" | "mbox" | "eml";

/** What the exporter needs of the store. */
export interface ExportStore {
  folderPage(account: string, folder: string, afterId: number, limit: number): Promise<MessageRow[]>;
  raw(id: number): Promise<Uint8Array | null>;
}

const PAGE = 1000;
/** An mbox file is sent to the sink in pieces of about this size. */
const MBOX_PIECE = 1024 * 1024;

/** Every row of the folder, also those a pending reminder hides from the listings, newest first. */
export async function listFolderMessages(store: ExportStore, account: string, folder: string): Promise<MessageRow[]> {
  const rows: MessageRow[] = [];
  for (;;) {
    const page = await store.folderPage(account, folder, rows.at(-1)?.id ?? 0, PAGE);
    rows.push(...page);
    if (page.length < PAGE) break;
  }
  return rows.sort((a, b) => b.date - a.date || b.id - a.id);
}

/** Hands out names unique within one export, ignoring case: the later of two equal ones gets " (2)", " (3)"… */
class UniqueNames {
  private taken = new Set<string>();
  has(name: string): boolean {
    return this.taken.has(name.toLowerCase());
  }
  take(base: string, suffix = ""): string {
    let name = `${base}${suffix}`;
    for (let n = 2; this.taken.has(name.toLowerCase()); n++) name = `${base} (${n})${suffix}`;
    this.taken.add(name.toLowerCase());
    return name;
  }
}

/** How many messages' bytes are asked for ahead of the one being written. */
const READ_AHEAD = 8;

/** The rows with their stored bytes, in order, the next few read while one is written; rows without bytes are left out. */
async function* withBytes(store: ExportStore, rows: readonly MessageRow[]): AsyncGenerator<{ row: MessageRow; bytes: Uint8Array }> {
  const reads: Promise<Uint8Array | null>[] = [];
  for (let i = 0; i < rows.length; i++) {
    while (reads.length <= READ_AHEAD && i + reads.length < rows.length) reads.push(store.raw(rows[i + reads.length].id));
    const bytes = await reads.shift()!;
    if (bytes) yield { row: rows[i], bytes };
  }
}

function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export async function exportMailbox(
  store: ExportStore,
  account: { id: string; wire: boolean },
  folders: readonly { path: string; delimiter: string | null }[],
  format: ExportFormat,
  sink: ExportSink,
  progress?: (done: number, total: number) => void,
): Promise<number> {
  const listed: { path: string; delimiter: string | null; rows: MessageRow[] }[] = [];
  for (const f of folders) listed.push({ ...f, rows: await listFolderMessages(store, account.id, f.path) });
  const total = listed.reduce((n, f) => n + f.rows.length, 0);
  let count = 0;
  const wrote = () => {
    count++;
    progress?.(count, total);
  };
  const names = new UniqueNames();
  const subfolders: string[] = [];

  for (const folder of listed) {
    if (format === "maildir") {
      let prefix = maildirFolderName(folder.path, folder.delimiter, account.wire);
      // Two inboxes ("INBOX" and "inbox") cannot share the root: the later becomes a subfolder.
      if (prefix === "" && !names.has("")) names.take("");
      else prefix = names.take(prefix === "" ? ".INBOX" : prefix);
      const under = prefix === "" ? "" : `${prefix}/`;
      for (const box of ["cur", "new", "tmp"]) await sink.dir(`${under}${box}/`);
      if (prefix !== "") {
        await sink.add(`${under}maildirfolder`, new Uint8Array(0));
        subfolders.push(prefix.slice(1));
      }
      for await (const { row, bytes } of withBytes(store, folder.rows)) {
        await sink.add(`${under}cur/${maildirUniqueName(row.date, bytes.length, row)}`, bytes, row.date);
        wrote();
      }
    } else if (format === "mbox") {
      const base = folder.path.toLowerCase() === "inbox" ? "Inbox" : exportFolderPath(folder.path, folder.delimiter, account.wire);
      const path = names.take(base, ".mbox");
      let pieces: Uint8Array[] = [];
      let held = 0;
      const flush = async (more: boolean) => {
        await sink.add(path, concat(pieces, held), undefined, more);
        pieces = [];
        held = 0;
      };
      for await (const { row, bytes } of withBytes(store, [...folder.rows].reverse())) {
        const piece = writeMboxMessage(bytes, { sender: row.from_addr || "MAILER-DAEMON", date: row.date, flags: row });
        pieces.push(piece);
        held += piece.length;
        if (held >= MBOX_PIECE) await flush(true);
        wrote();
      }
      await flush(false);
    } else {
      const base = folder.path.toLowerCase() === "inbox" ? "Inbox" : exportFolderPath(folder.path, folder.delimiter, account.wire);
      const dir = names.take(base);
      await sink.dir(`${dir}/`);
      const files = new UniqueNames();
      for await (const { row, bytes } of withBytes(store, folder.rows)) {
        const subject = exportFileName(row.subject ?? "");
        await sink.add(`${dir}/${files.take(`${utcDay(row.date)} ${subject}`, ".eml")}`, bytes, row.date);
        wrote();
      }
    }
  }
  if (format === "maildir" && subfolders.length > 0) {
    await sink.add("subscriptions", new TextEncoder().encode(subfolders.map((s) => `${s}\n`).join("")));
  }
  return count;
}

function concat(pieces: readonly Uint8Array[], length: number): Uint8Array {
  if (pieces.length === 1) return pieces[0];
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
