/**
 * Correspondents: the addresses learned from stored mail, with counters of
 * messages sent to and received from each. They feed recipient suggestions
 * and the set of known senders that the junk defence trusts.
 */
import type { SqlApi, Statement } from "../store/sqlApi";
import { foldText, parseRecipients, type FoldPerson } from "../store/fold";

/** One suggestion for a recipient field. */
export interface RecipientSuggestion {
  address: string;
  name: string | null;
  sent: number;
  received: number;
  /** The address is in the address book. */
  book: boolean;
}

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

/** Removes an address from suggestions for good ("Remove from suggestions"). */
export async function hideCorrespondent(sql: SqlApi, address: string): Promise<void> {
  await sql.exec("update contacts set hidden = 1 where address = ?", [address.trim().toLowerCase()]);
}

/** Hides a junk sender never written to (on), or shows it again when it was hidden that way (off). */
export async function softHideCorrespondent(sql: SqlApi, address: string, on: boolean): Promise<void> {
  const key = address.trim().toLowerCase();
  if (on) await sql.exec("update contacts set hidden = 2 where address = ? and sent = 0 and hidden = 0", [key]);
  else await sql.exec("update contacts set hidden = 0 where address = ? and hidden = 2", [key]);
}

/** Suggestions for typed text: address-book people first, then correspondents, `limit` at most. */
export async function suggestAddresses(
  sql: SqlApi,
  text: string,
  leaveOut: readonly string[] = [],
  limit = 8,
): Promise<RecipientSuggestion[]> {
  const folded = foldText(text.trim());
  if (folded === "") return [];
  const left = new Set(leaveOut.map((a) => a.trim().toLowerCase()));
  // The text must start a word of the folded text: match " <text>" inside " <folded>".
  const needle = ` ${folded}`;
  const bookRows = await sql.query<{ address: string; name: string }>(
    `select e.address, p.name from people p join people_emails e on e.person = p.id
     left join contacts c on c.address = e.address
     where instr(' ' || p.folded, ?) > 0
     order by coalesce(c.sent * 3 + c.received, 0) desc, p.name collate nocase, e.pos
     limit ?`,
    [needle, limit + left.size],
  );
  const out: RecipientSuggestion[] = [];
  const listed = new Set<string>();
  for (const row of bookRows) {
    if (left.has(row.address) || listed.has(row.address)) continue;
    listed.add(row.address);
    out.push({ address: row.address, name: row.name === "" ? null : row.name, sent: 0, received: 0, book: true });
  }
  const contactRows = await sql.query<{ address: string; name: string | null; sent: number; received: number; book_name: string | null; in_book: number }>(
    `select c.address, c.name, c.sent, c.received, p.name as book_name, (e.address is not null) as in_book
     from contacts c left join people_emails e on e.address = c.address left join people p on p.id = e.person
     where c.hidden = 0 and instr(' ' || c.folded, ?) > 0
     order by (c.sent > 0) desc, c.sent * 3 + c.received desc, c.last desc
     limit ?`,
    [needle, limit + left.size + out.length],
  );
  for (const row of contactRows) {
    if (left.has(row.address) || listed.has(row.address)) continue;
    listed.add(row.address);
    const bookName = row.in_book ? (row.book_name === "" ? null : row.book_name) : null;
    out.push({
      address: row.address,
      name: row.in_book ? (bookName ?? row.name) : row.name,
      sent: row.sent,
      received: row.received,
      book: row.in_book === 1,
    });
  }
  return out.slice(0, limit);
}
