/**
 * The address book: the people the user keeps and their groups, in the
 * tables `people`, `people_emails`, `contact_groups` and
 * `contact_group_members`. Every function takes the SqlApi first; user text
 * reaches SQL only as bound parameters, and lists of ids as one JSON
 * parameter read with `json_each`.
 */
import type { SqlApi, Statement } from "../store/sqlApi";
import { foldText } from "../store/fold";
import {
  ADDRESS_FORM,
  birthdayParts,
  emptyPerson,
  likeEscape,
  normalisePerson,
  personFolded,
  storedName,
  type ContactPerson,
  type LabelledValue,
  type PostalAddress,
} from "./person";

export * from "./person";

export interface ContactGroup {
  id: string;
  name: string;
  /** Members. */
  size: number;
}

export interface GroupSuggestion {
  id: string;
  name: string;
  people: { name: string; address: string }[];
}

export interface UpcomingBirthday {
  person: ContactPerson;
  /** Local midnight of the coming birthday. */
  when: Date;
  /** The age reached that day, or null when the birth year is not known. */
  turns: number | null;
}

export interface PeopleQuery {
  /** Search words; every one must start a word of the person's name, company or an address. */
  q?: string;
  /** Only members of this group. */
  group?: string | null;
  /** Read the pictures too (default true); a long list can read them for the rows it shows with `peoplePhotos`. */
  photos?: boolean;
}

/** SQL: `column` is one of the values of a JSON array bound as one parameter. */
const IN_JSON = (column: string) => `${column} in (select value from json_each(?))`;

const newId = () => crypto.randomUUID();

interface PersonRow {
  id: string;
  name: string;
  company: string | null;
  note: string | null;
  phones: string | null;
  birthday: string | null;
  addresses: string | null;
  photo?: string | null;
  [key: string]: unknown;
}

function jsonList<T>(text: string | null | undefined): T[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? (v as T[]) : [];
  } catch {
    return [];
  }
}

/**
 * People rows completed with their addresses (by position) and groups, in
 * the rows' order. `scope` selects the same people's ids in SQL (with its
 * parameters), so the two reads need no list of ids.
 */
async function complete(sql: SqlApi, rows: PersonRow[], scope: { sql: string; params: unknown[] }): Promise<ContactPerson[]> {
  if (rows.length === 0) return [];
  const [emails, members] = await Promise.all([
    sql.query<{ person: string; address: string; label: string | null }>(
      `select person, address, label from people_emails where person in (${scope.sql}) order by person, pos`,
      scope.params,
    ),
    sql.query<{ person: string; grp: string }>(`select person, grp from contact_group_members where person in (${scope.sql})`, scope.params),
  ]);
  const byPerson = new Map<string, ContactPerson>();
  const out = rows.map((r) => {
    const p: ContactPerson = {
      id: r.id,
      name: r.name,
      company: r.company,
      note: r.note,
      emails: [],
      phones: jsonList<LabelledValue>(r.phones),
      birthday: r.birthday ?? null,
      addresses: jsonList<PostalAddress>(r.addresses),
      photo: r.photo ?? null,
      groups: [],
    };
    byPerson.set(r.id, p);
    return p;
  });
  for (const e of emails) byPerson.get(e.person)?.emails.push({ value: e.address, label: e.label });
  for (const m of members) byPerson.get(m.person)?.groups.push(m.grp);
  return out;
}

const COLUMNS = "p.id, p.name, p.company, p.note, p.phones, p.birthday, p.addresses";

async function selectPeople(sql: SqlApi, where: string[], params: unknown[], photos: boolean): Promise<ContactPerson[]> {
  const condition = where.length ? `where ${where.join(" and ")}` : "";
  const rows = await sql.query<PersonRow>(
    `select ${COLUMNS}${photos ? ", p.photo" : ""} from people p ${condition} order by p.name collate nocase, p.id`,
    params,
  );
  return complete(sql, rows, { sql: `select p.id from people p ${condition}`, params });
}

/** The conditions of a people query on `people p`, with their parameters. */
function peopleWhere(query: PeopleQuery): { where: string[]; params: unknown[] } {
  const where: string[] = [];
  const params: unknown[] = [];
  for (const word of foldText((query.q ?? "").trim()).split(/\s+/).filter(Boolean)) {
    where.push("(' ' || p.folded) like ? escape '\\'");
    params.push(`% ${likeEscape(word)}%`);
  }
  if (query.group) {
    where.push("p.id in (select person from contact_group_members where grp = ?)");
    params.push(query.group);
  }
  return { where, params };
}

/** People matching every search word at a word start, optionally only a group's, by name then id. */
export async function listPeople(sql: SqlApi, query: PeopleQuery = {}): Promise<ContactPerson[]> {
  const { where, params } = peopleWhere(query);
  return selectPeople(sql, where, params, query.photos ?? true);
}

/** One line of a long list of people: what a row shows and writes to. */
export interface PersonListed {
  id: string;
  name: string;
  company: string | null;
  /** The first address, or null. */
  email: string | null;
  /** The first phone number, or null. */
  phone: string | null;
}

/** The people `listPeople` gives, in its order, with only what a row of the list shows: one light read for long lists. */
export async function listPeopleBrief(sql: SqlApi, query: Omit<PeopleQuery, "photos"> = {}): Promise<PersonListed[]> {
  const { where, params } = peopleWhere(query);
  return sql.query<PersonListed & { [key: string]: unknown }>(
    `select p.id, p.name, p.company,
       (select e.address from people_emails e where e.person = p.id order by e.pos limit 1) as email,
       json_extract(p.phones, '$[0].value') as phone
     from people p ${where.length ? `where ${where.join(" and ")}` : ""}
     order by p.name collate nocase, p.id`,
    params,
  );
}

/** The pictures of the listed people who have one. */
export async function peoplePhotos(sql: SqlApi, ids: readonly string[]): Promise<Map<string, string>> {
  if (ids.length === 0) return new Map();
  const rows = await sql.query<{ id: string; photo: string }>(
    `select id, photo from people where ${IN_JSON("id")} and photo is not null`,
    [JSON.stringify(ids)],
  );
  return new Map(rows.map((r) => [r.id, r.photo]));
}

/** The number of people in the book. */
export async function countPeople(sql: SqlApi): Promise<number> {
  const rows = await sql.query<{ n: number }>("select count(*) as n from people");
  return rows[0]?.n ?? 0;
}

export async function getPerson(sql: SqlApi, id: string): Promise<ContactPerson | null> {
  return (await selectPeople(sql, ["p.id = ?"], [id], true))[0] ?? null;
}

/** The person owning an address, or null. */
export async function personByEmail(sql: SqlApi, address: string): Promise<ContactPerson | null> {
  const key = address.trim().toLowerCase();
  if (key === "") return null;
  return (await selectPeople(sql, ["p.id = (select person from people_emails where address = ?)"], [key], true))[0] ?? null;
}

export async function isInAddressBook(sql: SqlApi, address: string): Promise<boolean> {
  const key = address.trim().toLowerCase();
  if (key === "") return false;
  return (await sql.query("select 1 as x from people_emails where address = ?", [key])).length > 0;
}

/**
 * The check of a person record against the value rules and the owners of
 * its addresses (the name of another person owning an address, "" for one
 * without a name): the message for the user, or null.
 */
export function checkPerson(person: ContactPerson, ownerOf: (address: string) => string | undefined): string | null {
  const p = normalisePerson(person);
  if (p.name === "" && p.emails.length === 0 && p.company === null) return "Give them a name or an email address.";
  const typedBirthday = (person.birthday ?? "").trim();
  if (typedBirthday !== "" && p.birthday === null) return `"${typedBirthday}" is not a date.`;
  if ((person.photo ?? "") !== "" && p.photo === null) return "That picture is too big, or not a JPEG, PNG or GIF.";
  for (const e of p.emails) {
    if (!ADDRESS_FORM.test(e.value)) return `"${e.value}" is not an email address.`;
    const owner = ownerOf(e.value);
    if (owner !== undefined) return `${e.value} is already in Contacts, as ${owner || "someone else"}.`;
  }
  return null;
}

/** The message for the user that stops a person from being saved, or null when it can be. */
export async function validatePerson(sql: SqlApi, person: ContactPerson): Promise<string | null> {
  const emails = normalisePerson(person).emails.map((e) => e.value);
  const owners = new Map<string, string>();
  if (emails.length > 0) {
    const rows = await sql.query<{ address: string; name: string | null }>(
      `select e.address, p.name from people_emails e left join people p on p.id = e.person
       where ${IN_JSON("e.address")} and e.person <> ?`,
      [JSON.stringify(emails), person.id],
    );
    for (const r of rows) owners.set(r.address, r.name ?? "");
  }
  return checkPerson(person, (address) => owners.get(address));
}

/** The statements that write a person as `savePerson` leaves it (normalised, under its stored name), for one batch. */
export function saveStatements(p: ContactPerson, time: number): Statement[] {
  return [
    {
      sql: `insert into people (id, name, company, note, phones, folded, created, updated, birthday, addresses, photo)
            values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
            on conflict (id) do update set name = excluded.name, company = excluded.company, note = excluded.note,
              phones = excluded.phones, folded = excluded.folded, updated = excluded.updated,
              birthday = excluded.birthday, addresses = excluded.addresses, photo = excluded.photo`,
      params: [
        p.id,
        p.name,
        p.company,
        p.note,
        JSON.stringify(p.phones),
        personFolded(p.name, p.company, p.emails),
        time,
        time,
        p.birthday,
        JSON.stringify(p.addresses),
        p.photo,
      ],
    },
    { sql: "delete from people_emails where person = ?", params: [p.id] },
    {
      sql: `insert into people_emails (address, person, label, pos)
            select json_extract(value, '$.value'), ?, json_extract(value, '$.label'), key from json_each(?)`,
      params: [p.id, JSON.stringify(p.emails)],
    },
    { sql: "delete from contact_group_members where person = ?", params: [p.id] },
    {
      sql: `insert into contact_group_members (grp, person) select id, ? from contact_groups where ${IN_JSON("id")}`,
      params: [p.id, JSON.stringify(p.groups)],
    },
  ];
}

/** Checks, cleans and stores a person (new or existing, by id) in one batch; throws the check's message. */
export async function savePerson(sql: SqlApi, person: ContactPerson, time: number = Date.now()): Promise<ContactPerson> {
  const problem = await validatePerson(sql, person);
  if (problem) throw new Error(problem);
  const p = preparedPerson(person);
  await sql.batch(saveStatements(p, time));
  return p;
}

/** A person as it is stored: normalised, under its stored name. */
export function preparedPerson(person: ContactPerson): ContactPerson {
  const p = normalisePerson(person);
  p.name = storedName(p);
  return p;
}

/** Deletes people with their addresses and memberships. */
export async function deletePeople(sql: SqlApi, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  const list = JSON.stringify(ids);
  await sql.batch([
    { sql: `delete from people_emails where ${IN_JSON("person")}`, params: [list] },
    { sql: `delete from contact_group_members where ${IN_JSON("person")}`, params: [list] },
    { sql: `delete from people where ${IN_JSON("id")}`, params: [list] },
  ]);
}

/** Adds a message's sender, unless the address belongs to someone already. */
export async function addSenderToContacts(
  sql: SqlApi,
  name: string | null,
  address: string,
): Promise<{ person: ContactPerson; added: boolean }> {
  const owner = await personByEmail(sql, address);
  if (owner) return { person: owner, added: false };
  const person = emptyPerson(newId());
  person.name = (name ?? "").trim();
  person.emails = [{ value: address, label: null }];
  return { person: await savePerson(sql, person), added: true };
}

/** Every group with its number of members, by name. */
export async function listGroups(sql: SqlApi): Promise<ContactGroup[]> {
  return sql.query<ContactGroup & { [key: string]: unknown }>(
    `select g.id, g.name, count(m.person) as size from contact_groups g
     left join contact_group_members m on m.grp = g.id
     group by g.id order by g.name collate nocase, g.id`,
  );
}

/** Makes a group (no id) or renames one; returns its id. */
export async function saveGroup(sql: SqlApi, group: { id?: string | null; name: string }): Promise<string> {
  const name = group.name.trim();
  if (name === "") throw new Error("Give the group a name.");
  const id = group.id || newId();
  const clash = await sql.query("select 1 as x from contact_groups where name = ? collate nocase and id <> ?", [name, id]);
  if (clash.length > 0) throw new Error(`There is a group called ${name} already.`);
  await sql.exec("insert into contact_groups (id, name) values (?, ?) on conflict (id) do update set name = excluded.name", [id, name]);
  return id;
}

/** Deletes a group; its people stay. */
export async function deleteGroup(sql: SqlApi, id: string): Promise<void> {
  await sql.batch([
    { sql: "delete from contact_group_members where grp = ?", params: [id] },
    { sql: "delete from contact_groups where id = ?", params: [id] },
  ]);
}

/** Adds people to a group, leaving memberships that exist as they are. */
export async function addToGroup(sql: SqlApi, group: string, people: readonly string[]): Promise<void> {
  if (people.length === 0) return;
  await sql.batch([
    {
      sql: `insert or ignore into contact_group_members (grp, person)
            select ?, id from people where ${IN_JSON("id")} and exists (select 1 from contact_groups where id = ?)`,
      params: [group, JSON.stringify(people), group],
    },
  ]);
}

/** Groups whose name has a word starting with the text, each with its members' first addresses. */
export async function suggestGroups(sql: SqlApi, text: string, limit = 3): Promise<GroupSuggestion[]> {
  const folded = foldText(text.trim());
  if (folded === "") return [];
  const out: GroupSuggestion[] = [];
  const matching = (await listGroups(sql)).filter((g) => ` ${foldText(g.name)}`.includes(` ${folded}`)).slice(0, limit);
  for (const g of matching) {
    const people = await sql.query<{ name: string; address: string }>(
      `select p.name, e.address from contact_group_members m
       join people p on p.id = m.person
       join people_emails e on e.person = p.id and e.pos = 0
       where m.grp = ? order by p.name collate nocase, p.id`,
      [g.id],
    );
    if (people.length > 0) out.push({ id: g.id, name: g.name, people });
  }
  return out;
}

const DAY_MS = 86_400_000;

/** The birthday's date in a year at local midnight; the 28th where February has no 29th. */
function birthdayIn(year: number, month: number, day: number): Date {
  const last = new Date(year, month, 0).getDate();
  return new Date(year, month - 1, Math.min(day, last));
}

/** Birthdays from today to `days` days ahead, by date then name; `photos` false leaves the pictures out. */
export async function upcomingBirthdays(sql: SqlApi, today: Date = new Date(), days = 14, photos = true): Promise<UpcomingBirthday[]> {
  const start = new Date(today.getFullYear(), today.getMonth(), today.getDate());
  const dated = await sql.query<{ id: string; birthday: string }>("select id, birthday from people where birthday is not null and birthday <> ''");
  const coming = new Map<string, { when: Date; year: number | null }>();
  for (const { id, birthday } of dated) {
    const b = birthdayParts(birthday);
    if (!b) continue;
    let when = birthdayIn(start.getFullYear(), b.month, b.day);
    if (when < start) when = birthdayIn(start.getFullYear() + 1, b.month, b.day);
    if (Math.round((when.getTime() - start.getTime()) / DAY_MS) <= days) coming.set(id, { when, year: b.year });
  }
  if (coming.size === 0) return [];
  const people = await selectPeople(sql, [IN_JSON("p.id")], [JSON.stringify([...coming.keys()])], photos);
  const out = people.map((person) => {
    const { when, year } = coming.get(person.id)!;
    return { person, when, turns: year === null ? null : when.getFullYear() - year };
  });
  return out.sort((a, b) => a.when.getTime() - b.when.getTime() || a.person.name.localeCompare(b.person.name));
}

/** A new person with a fresh id. */
export function newPerson(): ContactPerson {
  return emptyPerson(newId());
}
