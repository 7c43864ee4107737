/**
 * What the Contacts tab reads and does outside itself: the address book
 * through the controller's store, imports of picked or dropped files, and
 * exports through the desktop's save dialog. Every change ends with the
 * controller's change announcement for the address book.
 */
import { NativeBridge } from "../lib/bridge/native";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import {
  countPeople,
  listGroups,
  listPeopleBrief,
  upcomingBirthdays,
  type ContactGroup,
  type PersonListed,
  type UpcomingBirthday,
} from "../lib/contacts/addressBook";
import { decodeTextFile } from "../lib/contacts/decodeText";
import { exportVCard, importCsv, importVCard, type ImportResult } from "../lib/contacts/importExport";

export const sql = () => appController().store.sql;
export const changed = () => appController().changed(scope.contacts());
export const CONTACTS_SCOPE = [scope.contacts()];

export interface TabData {
  list: PersonListed[];
  groups: ContactGroup[];
  total: number;
  soon: UpcomingBirthday[];
}

export const NO_DATA: TabData = { list: [], groups: [], total: 0, soon: [] };

/**
 * The tab's one loader: the people shown (what their rows show; rows read
 * their pictures when they come into view, the card reads the whole person),
 * groups, the count and birthdays soon.
 */
export async function loadTab(q: string, group: string | null): Promise<TabData> {
  const db = sql();
  const [list, groups, total, soon] = await Promise.all([
    listPeopleBrief(db, { q, group }),
    listGroups(db),
    countPeople(db),
    upcomingBirthdays(db, new Date(), 14, false),
  ]);
  return { list, groups, total, soon };
}

/** A file to import, as a chooser or a drop gives it. */
export interface ContactFile {
  name: string;
  type: string | null;
  bytes(): Promise<Uint8Array>;
}

export const ONLY_CONTACT_FILES = "Only vCard (.vcf) and CSV files can be put in Contacts.";

export function kindOf(file: { name: string; type: string | null }): "vcard" | "csv" | null {
  const name = file.name.toLowerCase();
  const type = (file.type ?? "").toLowerCase();
  if (name.endsWith(".vcf") || name.endsWith(".vcard") || type.includes("vcard")) return "vcard";
  if (name.endsWith(".csv") || type.includes("text/csv")) return "csv";
  return null;
}

/** The import notice for the counts of all files. */
export function importNotice(r: ImportResult): string {
  const parts = [`${r.added} added`];
  if (r.updated > 0) parts.push(`${r.updated} already here, brought up to date`);
  if (r.groups > 0) parts.push(`${r.groups} ${r.groups === 1 ? "group" : "groups"} made`);
  if (r.skipped > 0) parts.push(`${r.skipped} skipped`);
  return `Contacts imported: ${parts.join(", ")}`;
}

/**
 * Imports the contact files among `files`, one after the other; a failure
 * stops the rest (what came in before stays) and is thrown after the change
 * is announced.
 */
export async function importFiles(files: readonly ContactFile[]): Promise<ImportResult> {
  const wanted = files.flatMap((f) => {
    const kind = kindOf(f);
    return kind ? [{ f, kind }] : [];
  });
  if (wanted.length === 0) throw new Error(ONLY_CONTACT_FILES);
  const total: ImportResult = { added: 0, updated: 0, groups: 0, skipped: 0 };
  try {
    for (const { f, kind } of wanted) {
      const text = decodeTextFile(await f.bytes());
      const r = kind === "csv" ? await importCsv(sql(), text) : await importVCard(sql(), text);
      total.added += r.added;
      total.updated += r.updated;
      total.groups += r.groups;
      total.skipped += r.skipped;
    }
  } finally {
    changed();
  }
  return total;
}

/** A file name from a group's or person's name: characters no file system takes become `_`. */
export function exportFileName(name: string): string {
  return `${name.replace(/[\\/:*?"<>|]/g, "_")}.vcf`;
}

export const NOBODY_TO_EXPORT = "Nobody to export.";

/** Saves a vCard file of the listed people (everyone when none are given); the notice to show, or null when the save was cancelled. */
export async function exportPeople(ids: readonly string[] | undefined, name: string): Promise<string | null> {
  const { text, count } = await exportVCard(sql(), ids);
  if (count === 0) throw new Error(NOBODY_TO_EXPORT);
  const path = await NativeBridge.saveFile(exportFileName(name), new TextEncoder().encode(text));
  if (path == null) return null;
  return `Exported ${count} ${count === 1 ? "contact" : "contacts"}`;
}
