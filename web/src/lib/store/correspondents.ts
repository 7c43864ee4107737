/**
 * The correspondents table as the store keeps it: the addresses learned from
 * stored mail, with counters of messages sent to and received from each. The
 * store writes these rows in the same batch as the message they come from.
 */
import { foldText, parseRecipients, type FoldPerson } from "./fold";
import type { SqlApi, Statement } from "./sqlApi";

/** What one message contributes for one address. */
export interface CorrespondentEntry {
  address: string;
  name: string | null;
  sent: 0 | 1;
  received: 0 | 1;
}

const AUTOMATIC = /^(no-?reply|do-?not-?reply|donotreply|mailer-daemon|postmaster|bounces?|notifications?)([+._-]|@)/i;

/** A display name without surrounding quotes and white space; null when empty or equal to the address. */
export function cleanName(name: unknown, address: string): string | null {
  if (typeof name !== "string") return null;
  const cleaned = name.replace(/^["'\s]+|["'\s]+$/g, "");
  if (cleaned === "" || cleaned.toLowerCase() === address.toLowerCase()) return null;
  return cleaned;
}

/** The search text of a correspondent: name, address words, domain and whole address, folded. */
export function correspondentFolded(name: string | null, address: string): string {
  const at = address.lastIndexOf("@");
  const domain = at >= 0 ? address.slice(at + 1) : "";
  const words = address.replace(/[@._+-]+/g, " ");
  return foldText([name ?? "", words, domain, address].join(" ")).replace(/\s+/g, " ").trim();
}

/** The entries one message adds, by the role of its folder. */
export function correspondentEntries(
  role: string | null | undefined,
  sender: FoldPerson | null | undefined,
  recipients: readonly FoldPerson[],
): CorrespondentEntry[] {
  if (role === "sent") {
    const out: CorrespondentEntry[] = [];
    for (const r of recipients) {
      if (typeof r.address !== "string" || !r.address.includes("@")) continue;
      const address = r.address.trim().toLowerCase();
      out.push({ address, name: cleanName(r.name, address), sent: 1, received: 0 });
    }
    return out;
  }
  if (role === "junk" || role === "trash" || role === "drafts") return [];
  const raw = sender?.address;
  if (typeof raw !== "string" || !raw.includes("@")) return [];
  const address = raw.trim().toLowerCase();
  if (AUTOMATIC.test(address)) return [];
  return [{ address, name: cleanName(sender?.name, address), sent: 0, received: 1 }];
}

const UPSERT = `insert into contacts (address, name, folded, sent, received, last) values (?, ?, ?, ?, ?, ?)
on conflict(address) do update set
  name = coalesce(excluded.name, contacts.name),
  folded = case when excluded.name is not null then excluded.folded else contacts.folded end,
  sent = contacts.sent + excluded.sent,
  received = contacts.received + excluded.received,
  last = max(contacts.last, excluded.last)`;

function upsert(address: string, name: string | null, sent: number, received: number, last: number): Statement {
  return { sql: UPSERT, params: [address, name, correspondentFolded(name, address), sent, received, last] };
}

/** The upsert statements for one stored message (possibly none). */
export function correspondentStatements(
  role: string | null | undefined,
  date: number,
  sender: FoldPerson | null | undefined,
  recipients: readonly FoldPerson[],
): Statement[] {
  return correspondentEntries(role, sender, recipients).map((e) => upsert(e.address, e.name, e.sent, e.received, date));
}

interface Tally {
  name: string | null;
  sent: number;
  received: number;
  last: number;
}

const REBUILD_PAGE = 5000;
const WRITE_BATCH = 500;

/** Recounts the correspondents from every stored message, adding to the rows already in `contacts`. */
export async function rebuildCorrespondents(sql: SqlApi): Promise<void> {
  const totals = new Map<string, Tally>();
  let after = 0;
  for (;;) {
    const rows = await sql.query<{
      id: number;
      from_name: string | null;
      from_addr: string | null;
      recipients: string | null;
      date: number;
      role: string | null;
    }>(
      `select m.id, m.from_name, m.from_addr, m.recipients, m.date, f.role from messages m
       left join folders f on f.account = m.account and f.path = m.folder
       where m.id > ? order by m.id limit ?`,
      [after, REBUILD_PAGE],
    );
    if (rows.length === 0) break;
    after = rows[rows.length - 1].id;
    for (const row of rows) {
      const entries = correspondentEntries(row.role, { name: row.from_name, address: row.from_addr }, parseRecipients(row.recipients));
      for (const e of entries) {
        const seen = totals.get(e.address);
        if (!seen) {
          totals.set(e.address, { name: e.name, sent: e.sent, received: e.received, last: row.date });
          continue;
        }
        seen.sent += e.sent;
        seen.received += e.received;
        if (row.date >= seen.last) {
          seen.last = row.date;
          if (e.name !== null) seen.name = e.name;
        } else if (seen.name === null) {
          seen.name = e.name;
        }
      }
    }
    if (rows.length < REBUILD_PAGE) break;
  }
  const statements = [...totals].map(([address, t]) => upsert(address, t.name, t.sent, t.received, t.last));
  for (let i = 0; i < statements.length; i += WRITE_BATCH) await sql.batch(statements.slice(i, i + WRITE_BATCH));
}
