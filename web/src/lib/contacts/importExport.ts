/**
 * Contact files in and out: cards read from vCard or CSV are merged into
 * the address book (by e-mail address, so the same file twice adds once and
 * then brings people up to date), and people are written out as vCard 3.0.
 */
import type { SqlApi } from "../store/sqlApi";
import { foldText } from "../store/fold";
import { addToGroup, checkPerson, getPerson, listGroups, listPeople, newPerson, preparedPerson, saveGroup, saveStatements } from "./addressBook";
import { ADDRESS_FORM, type ContactPerson, type LabelledValue, type PostalAddress } from "./person";
import type { ImportedCard } from "./card";
import { parseVCards } from "./vcardRead";
import { csvToCards } from "./csv";
import { personToVCard } from "./vcardWrite";

export interface ImportResult {
  added: number;
  updated: number;
  /** Groups made. */
  groups: number;
  skipped: number;
}

const placeKey = (a: PostalAddress) => {
  const strip = (t: string) => foldText(t).replace(/[^\p{L}\p{N}]/gu, "");
  return `${strip(a.street)}\u0000${strip(a.city)}`;
};
const digits = (phone: string) => phone.replace(/\D/g, "");

/** Cards whose people are written in one batch; a batch that fails is written again card by card. */
const CHUNK = 200;

/** The card's data taken into a person found by one of its addresses: what the person has stays, the rest is added. */
function mergedInto(found: ContactPerson, card: ImportedCard, emails: LabelledValue[], groupIds: string[]): ContactPerson {
  const person: ContactPerson = {
    ...found,
    name: found.name || card.name,
    company: found.company ?? card.company,
    note: found.note ?? card.note,
    birthday: found.birthday ?? card.birthday,
    photo: found.photo ?? card.photo,
    addresses: [...found.addresses],
    emails: [...found.emails],
    phones: [...found.phones],
    groups: [...new Set([...found.groups, ...groupIds])],
  };
  const places = new Set(person.addresses.map(placeKey));
  for (const a of card.addresses) {
    if (!places.has(placeKey(a))) {
      places.add(placeKey(a));
      person.addresses.push(a);
    }
  }
  for (const e of emails) if (!person.emails.some((x) => x.value === e.value)) person.emails.push(e);
  const numbers = new Set(person.phones.map((p) => digits(p.value)));
  for (const p of card.phones) {
    if (!numbers.has(digits(p.value))) {
      numbers.add(digits(p.value));
      person.phones.push(p);
    }
  }
  return person;
}

/**
 * Merges read cards into the address book at `time`: a card is merged into
 * the person owning its first owned address, else added; a card that cannot
 * be saved counts as skipped. Owners are followed in memory, so cards are
 * written many to a batch.
 */
export async function mergeImport(sql: SqlApi, cards: readonly ImportedCard[], time: number = Date.now()): Promise<ImportResult> {
  const result: ImportResult = { added: 0, updated: 0, groups: 0, skipped: 0 };
  const groups = new Map((await listGroups(sql)).map((g) => [g.name.trim().toLowerCase(), g.id]));
  const groupId = async (name: string) => {
    const key = name.trim().toLowerCase();
    let id = groups.get(key);
    if (id === undefined) {
      id = await saveGroup(sql, { name });
      groups.set(key, id);
      result.groups++;
    }
    return id;
  };
  // Who owns which address (with the owner's name), kept up to date as cards are taken in.
  const owners = new Map<string, { id: string; name: string }>(
    (await sql.query<{ address: string; person: string; name: string | null }>(
      "select e.address, e.person, p.name from people_emails e left join people p on p.id = e.person",
    )).map((r) => [r.address, { id: r.person, name: r.name ?? "" }]),
  );
  const byUid = new Map<string, string>();
  // People taken in but not yet written, by id; and the writes waiting for their batch.
  const unwritten = new Map<string, ContactPerson>();
  let waiting: { person: ContactPerson; found: boolean; uid: string | null; before: Map<string, { id: string; name: string } | undefined> }[] = [];

  const counted = (w: (typeof waiting)[number]) => {
    if (w.found) result.updated++;
    else result.added++;
    if (w.uid) byUid.set(w.uid, w.person.id);
  };
  const undo = (w: (typeof waiting)[number]) => {
    for (const [address, before] of w.before) {
      if (before) owners.set(address, before);
      else owners.delete(address);
    }
    result.skipped++;
  };
  const flush = async () => {
    const batch = waiting;
    waiting = [];
    unwritten.clear();
    if (batch.length === 0) return;
    try {
      await sql.batch(batch.flatMap((w) => saveStatements(w.person, time)));
      batch.forEach(counted);
    } catch {
      for (const w of batch) {
        try {
          await sql.batch(saveStatements(w.person, time));
          counted(w);
        } catch {
          undo(w);
        }
      }
    }
  };

  for (const card of cards) {
    if (card.isGroup) continue;
    try {
      const emails = card.emails.filter((e) => ADDRESS_FORM.test(e.value));
      if (card.name.trim() === "" && emails.length === 0) {
        result.skipped++;
        continue;
      }
      const groupIds: string[] = [];
      for (const g of card.groups) groupIds.push(await groupId(g));
      const ownerId = emails.map((e) => owners.get(e.value)?.id).find((id) => id !== undefined);
      const found = ownerId === undefined ? null : (unwritten.get(ownerId) ?? (await getPerson(sql, ownerId)));
      const merged: ContactPerson = found
        ? mergedInto(found, card, emails, groupIds)
        : {
            ...newPerson(),
            name: card.name,
            company: card.company,
            note: card.note,
            phones: card.phones,
            birthday: card.birthday,
            addresses: card.addresses,
            photo: card.photo,
            groups: groupIds,
            emails,
          };
      merged.emails = merged.emails.filter((e) => (owners.get(e.value)?.id ?? merged.id) === merged.id);
      const problem = checkPerson(merged, (address) => {
        const owner = owners.get(address);
        return owner && owner.id !== merged.id ? owner.name : undefined;
      });
      if (problem) {
        result.skipped++;
        continue;
      }
      const person = preparedPerson(merged);
      // A person already waiting is written twice in the same batch; the later write holds.
      const before = new Map<string, { id: string; name: string } | undefined>();
      for (const e of person.emails) {
        before.set(e.value, owners.get(e.value));
        owners.set(e.value, { id: person.id, name: person.name });
      }
      unwritten.set(person.id, person);
      waiting.push({ person, found: found !== null, uid: card.uid, before });
      if (waiting.length >= CHUNK) await flush();
    } catch {
      result.skipped++;
    }
  }
  await flush();

  for (const card of cards) {
    if (!card.isGroup || card.name.trim() === "") continue;
    const id = await groupId(card.name);
    const members = card.members.map((uid) => byUid.get(uid)).filter((p): p is string => p !== undefined);
    await addToGroup(sql, id, members);
  }
  return result;
}

export async function importVCard(sql: SqlApi, text: string, time: number = Date.now()): Promise<ImportResult> {
  return mergeImport(sql, parseVCards(text), time);
}

export async function importCsv(sql: SqlApi, text: string, time: number = Date.now()): Promise<ImportResult> {
  return mergeImport(sql, csvToCards(text), time);
}

/** Everyone, or the listed people, as one vCard text in list order. */
export async function exportVCard(sql: SqlApi, ids?: readonly string[]): Promise<{ text: string; count: number }> {
  const wanted = ids ? new Set(ids) : null;
  const people = (await listPeople(sql)).filter((p) => !wanted || wanted.has(p.id));
  const names = new Map((await listGroups(sql)).map((g) => [g.id, g.name]));
  const text = people
    .map((p) => personToVCard({ ...p, groups: p.groups.flatMap((g) => (names.has(g) ? [names.get(g)!] : [])) }))
    .join("");
  return { text, count: people.length };
}
