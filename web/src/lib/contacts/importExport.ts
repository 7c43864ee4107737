/**
 * Contact files in and out: cards read from vCard or CSV are merged into
 * the address book (by e-mail address, so the same file twice adds once and
 * then brings people up to date), and people are written out as vCard 3.0.
 */
import type { SqlApi } from "../store/sqlApi";
import { foldText } from "../store/fold";
import { getPerson, listGroups, listPeople, newPerson, addToGroup, saveGroup, savePerson } from "./addressBook";
import { ADDRESS_FORM, type ContactPerson, type PostalAddress } from "./person";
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

/** Merges read cards into the address book at `time`; a card that fails to save counts as skipped. */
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
  // Who owns which address, kept up to date as cards are saved.
  const owners = new Map(
    (await sql.query<{ address: string; person: string }>("select address, person from people_emails")).map((r) => [r.address, r.person]),
  );
  const byUid = new Map<string, string>();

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
      const ownerId = emails.map((e) => owners.get(e.value)).find((id) => id !== undefined);
      const found = ownerId === undefined ? null : await getPerson(sql, ownerId);
      let person: ContactPerson;
      if (found) {
        person = {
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
      } else {
        person = {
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
      }
      person.emails = person.emails.filter((e) => (owners.get(e.value) ?? person.id) === person.id);
      const saved = await savePerson(sql, person, time);
      for (const e of saved.emails) owners.set(e.value, saved.id);
      if (found) result.updated++;
      else result.added++;
      if (card.uid) byUid.set(card.uid, saved.id);
    } catch {
      result.skipped++;
    }
  }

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
