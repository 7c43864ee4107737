/**
 * Correspondents: the addresses learned from stored mail, with counters of
 * messages sent to and received from each. They feed recipient suggestions
 * and the set of known senders that the junk defence trusts.
 */
import type { SqlApi } from "../store/sqlApi";
import { foldText } from "../store/fold";

export {
  cleanName,
  correspondentEntries,
  correspondentFolded,
  correspondentStatements,
  rebuildCorrespondents,
  type CorrespondentEntry,
} from "../store/correspondents";

/** One suggestion for a recipient field. */
export interface RecipientSuggestion {
  address: string;
  name: string | null;
  sent: number;
  received: number;
  /** The address is in the address book. */
  book: boolean;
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
