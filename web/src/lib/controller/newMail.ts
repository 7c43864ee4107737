/**
 * What happens to new Inbox mail before the user sees it: blocked senders go
 * to the Trash, junk to the Junk folder with its reason, muted conversations
 * as the user chose, then the rules; and the notice for what is left.
 */
import type { MailAccount } from "../accounts/account";
import { accountLabel } from "../accounts/account";
import { softHideCorrespondent } from "../contacts/correspondents";
import type { NewInboxMail, NewMailOutcome, NewMailSteps } from "../engine/types";
import { logFailure } from "../errors/log";
import { JunkFilter, isSeeded, junkPrefs, seedJunkFilter, junkReasonFor, junkTokens, notJunkSenders, type JunkPrefs, type JunkReason } from "../junk";
import { extrasPrefs } from "../marks/prefs";
import { isBlocked, listBlocked } from "../marks/blocked";
import { parseMimeForRecord } from "../mime/ingest";
import { evaluateRules, listRules } from "../rules/rules";
import { headerMap, isKnownSender, knownSenders, phishingSignals, readAuthResults, serverVerdict, type KnownSenders } from "../senders";
import { conversationKeyOf } from "../store/rows";
import type { MailStore } from "../store/mailStore";
import type { MessageRow } from "../store/types";
import type { OutgoingMail } from "./engine";
import { forwardByRule, type ForwardParts } from "./ruleForward";

/** The last this many distinct ids of In-Reply-To and References are looked up in Sent. */
const ANSWER_IDS = 50;

export interface NewMailParts {
  store: MailStore;
  now?: () => number;
  /** Queues an outgoing message (rules' forwards); without it rules forward nothing. */
  queue?: (accountId: string, mail: OutgoingMail) => Promise<number>;
}

/** How the rules may forward during a pass. */
interface Forwarding {
  account: MailAccount;
  mine: ReadonlySet<string>;
  parts: ForwardParts;
}

async function rolePath(store: MailStore, account: string, role: string): Promise<string | null> {
  return (await store.folders(account)).find((f) => f.role === role)?.path ?? null;
}

async function rowsIn(store: MailStore, ids: readonly number[], role: string): Promise<MessageRow[]> {
  const rows = (await Promise.all(ids.map((id) => store.get(id)))).filter((r): r is MessageRow => r !== null);
  const paths = new Map<string, string | null>();
  for (const a of new Set(rows.map((r) => r.account))) paths.set(a, await rolePath(store, a, role));
  return rows.filter((r) => paths.get(r.account) === r.folder);
}

/** Mail from blocked senders into the Trash; answers the ids moved. */
export async function blockedStep(store: MailStore, account: string, ids: readonly number[]): Promise<number[]> {
  if (ids.length === 0) return [];
  const list = await listBlocked(store.sql);
  if (list.length === 0) return [];
  const trash = await rolePath(store, account, "trash");
  if (trash === null) return [];
  const hits = (await Promise.all(ids.map((id) => store.get(id)))).filter((r): r is MessageRow => r !== null && isBlocked(list, r.from_addr));
  if (hits.length === 0) return [];
  return (await store.move(hits.map((r) => r.id), trash)).map((m) => m.id);
}

function myAddresses(accounts: readonly MailAccount[]): string[] {
  return accounts.flatMap((a) => [a.address, ...(a.aliases ?? []).map((s) => s.address)]).filter((a) => a && a !== "");
}

/** Whether a message answers mail the user sent: one of its reply ids is a Message-ID in a Sent folder. */
async function answersMine(store: MailStore, row: MessageRow): Promise<boolean> {
  const ids = [...new Set([row.in_reply_to, ...[...row.refs].reverse()].filter((x): x is string => !!x))].slice(0, ANSWER_IDS);
  if (ids.length === 0) return false;
  const found = await store.sql.query(
    `select 1 from messages m join folders f on f.account = m.account and f.path = m.folder
      where f.role = 'sent' and m.message_id in (select value from json_each(?)) limit 1`,
    [JSON.stringify(ids)],
  );
  return found.length > 0;
}

async function trustedAddress(store: MailStore, safe: ReadonlySet<string>, address: string): Promise<boolean> {
  if (address === "") return false;
  if (safe.has(address)) return true;
  const rows = await store.sql.query(
    `select 1 from people_emails where lower(address) = ?1
      union all select 1 from contacts where lower(address) = ?1 and sent > 0 limit 1`,
    [address],
  );
  return rows.length > 0;
}

/** New mail judged as junk moves to the Junk folder with its reason; answers the ids moved. */
export async function junkStep(store: MailStore, account: string, ids: readonly number[]): Promise<number[]> {
  if (ids.length === 0) return [];
  const prefs: JunkPrefs = await junkPrefs(store.sql);
  if (!prefs.server && !prefs.learn && !prefs.lookalike && !prefs.knownOnly) return [];
  const junk = await rolePath(store, account, "junk");
  if (junk === null) return [];
  const filter = new JunkFilter(store.sql);
  const mayScore = prefs.learn && (await filter.ready());
  const safe = new Set(await notJunkSenders(store.sql));
  let known: KnownSenders | null = null;
  if (prefs.lookalike || prefs.knownOnly) known = await knownSenders(store.sql, myAddresses(await store.accounts<MailAccount>()));
  const judged = new Map<number, { reason: JunkReason; sender: string }>();
  for (const row of await rowsIn(store, ids, "inbox")) {
    const raw = await store.raw(row.id);
    if (!raw) continue;
    // The checks read the headers, the text and the attachments' names and types: their bodies stay undecoded.
    const parsed = await parseMimeForRecord(raw);
    const h = headerMap(parsed.headers);
    const sender = (row.from_addr ?? "").trim().toLowerCase();
    const ctx = known;
    const reason = await junkReasonFor(prefs, {
      auth: readAuthResults(h, sender || null),
      verdict: serverVerdict(h),
      trustedByFrom: await trustedAddress(store, safe, sender),
      hasSender: sender !== "",
      lookAlike: () => (ctx ? phishingSignals({ fromName: row.from_name, fromAddr: sender, replyTo: null, headers: h }, ctx).lookAlike : null),
      filterScore: async () => (mayScore && !row.headers_only ? (await filter.score(junkTokens(parsed))).p : null),
      unknownStranger: async () => ctx !== null && !isKnownSender(ctx, sender) && !(await answersMine(store, row)),
    });
    if (reason) judged.set(row.id, { reason, sender });
  }
  if (judged.size === 0) return [];
  // One move for all of them: each move is a batch of its own in the store.
  const moved: number[] = [];
  for (const record of await store.move([...judged.keys()], junk)) {
    const { reason, sender } = judged.get(record.id)!;
    await store.setJunkWhy(record.id, reason);
    if (reason.by !== "unknown" && sender !== "") await softHideCorrespondent(store.sql, sender, true).catch(logFailure("junk sender mark"));
    moved.push(record.id);
  }
  return moved;
}

/** New mail of muted conversations, handled by the setting; answers the ids kept (whatever the action). */
export async function mutedStep(store: MailStore, account: string, ids: readonly number[]): Promise<number[]> {
  if (ids.length === 0) return [];
  const muted = new Set((await store.sql.query<{ conv: string }>("select conv from muted where account = ?", [account])).map((r) => r.conv));
  if (muted.size === 0) return [];
  const hits = (await rowsIn(store, ids, "inbox")).filter((r) => muted.has(conversationKeyOf(r)));
  if (hits.length === 0) return [];
  const action = (await extrasPrefs(store.sql)).muted;
  const list = hits.map((r) => r.id);
  if (action === "read") await store.setFlag(list, "seen", true);
  else if (action === "archive" || action === "trash") await store.moveToRole(list, action);
  return list;
}

/** How the rules may forward: the account's own way in and the user's addresses. */
type ForwardingFor = (account: string) => Promise<Forwarding | null>;

/** The rules over stored rows, in any folder: answers what they did. Forwards only through `forwarding`. */
export async function applyRulesTo(
  store: MailStore,
  rows: readonly MessageRow[],
  now: number,
  forwarding?: ForwardingFor,
): Promise<{ matched: number; moved: number[]; quiet: number[]; forwarded: number }> {
  const none = { matched: 0, moved: [], quiet: [], forwarded: 0 };
  if (rows.length === 0) return none;
  const rules = (await listRules(store.sql)).filter((r) => r.on);
  if (rules.length === 0) return none;
  const outcomes = await evaluateRules(store.sql, rules, rows, now);
  const seen = new Map(rows.map((r) => [r.id, r.seen]));
  const moved: number[] = [];
  const quiet: number[] = [];
  let forwarded = 0;
  const byId = new Map(rows.map((r) => [r.id, r]));
  for (const o of outcomes) {
    if (o.quiet) quiet.push(o.id);
    if (o.read && !seen.get(o.id)) await store.setFlag([o.id], "seen", true);
    if (o.colour != null) await store.setFlagColour([o.id], o.colour);
    for (const key of o.tags) await store.setTag([o.id], key, true);
    const row = byId.get(o.id);
    if (forwarding && row && o.forward.length > 0) {
      const way = await forwarding(row.account);
      if (way && (await forwardByRule(way.parts, way.account, row, o.forward, way.mine))) forwarded += 1;
    }
    const place = o.place;
    if (place == null) continue;
    const done = place.kind === "move" ? await store.move([o.id], place.folder) : (await store.moveToRole([o.id], place.kind)).moved;
    if (done.length > 0) moved.push(o.id);
  }
  return { matched: outcomes.length, moved, quiet, forwarded };
}

/** The rules over new mail still in an Inbox: answers what they did. */
export async function rulesStep(
  store: MailStore,
  ids: readonly number[],
  now: number,
  forwarding?: Forwarding,
): Promise<{ matched: number; moved: number[]; quiet: number[]; forwarded: number }> {
  if (ids.length === 0) return { matched: 0, moved: [], quiet: [], forwarded: 0 };
  return applyRulesTo(store, await rowsIn(store, ids, "inbox"), now, forwarding && (async () => forwarding));
}

/** The notice's title and body for new Inbox mail, or null for none. */
export async function newMailNotice(store: MailStore, account: MailAccount, candidates: readonly number[]): Promise<{ title: string; body: string } | null> {
  const mode = (await extrasPrefs(store.sql)).notify;
  if (mode === "none" || candidates.length === 0) return null;
  let rows = (await rowsIn(store, candidates, "inbox")).filter((r) => !r.seen);
  const vips = new Set((await store.sql.query<{ address: string }>("select lower(address) as address from vips")).map((r) => r.address));
  const isVip = (r: MessageRow) => vips.has((r.from_addr ?? "").toLowerCase());
  if (mode === "vip") rows = rows.filter(isVip);
  if (rows.length === 0) return null;
  rows.sort((a, b) => (b.date ?? 0) - (a.date ?? 0) || b.id - a.id);
  if (rows.length === 1) {
    const r = rows[0]!;
    return { title: r.from_name?.trim() || r.from_addr?.trim() || account.address, body: r.subject ?? "" };
  }
  return { title: `${rows.length} new messages${mode === "vip" ? " from VIPs" : ""}`, body: accountLabel(account) };
}

/** The engine's new-mail steps over the store. */
export function newMailSteps(parts: NewMailParts): NewMailSteps {
  const { store } = parts;
  const now = parts.now ?? (() => Date.now());
  return {
    async run(mail: NewInboxMail): Promise<NewMailOutcome> {
      const account = mail.account.id;
      // Seeding is best effort: a failure leaves the filter as it was and the pass goes on.
      if (!(await isSeeded(store, account)) && (await junkPrefs(store.sql)).learn) {
        await seedJunkFilter(store, account, mail.client).catch(logFailure("seeding the junk filter"));
      }
      const blocked = await blockedStep(store, account, mail.added);
      const out: NewMailOutcome = { blocked: blocked.length, junked: 0, muted: 0, ruled: 0, removed: [...blocked], quiet: [] };
      if (!mail.syncedBefore) return out;
      const gone = new Set(blocked);
      const left = () => mail.fresh.filter((id) => !gone.has(id));
      const junked = await junkStep(store, account, left());
      junked.forEach((id) => gone.add(id));
      // Muted mail is neither new nor announced, whatever the setting does to it.
      const muted = await mutedStep(store, account, left());
      muted.forEach((id) => gone.add(id));
      const queue = parts.queue;
      const forwarding: Forwarding | undefined = queue && {
        account: mail.account,
        mine: new Set(myAddresses(await store.accounts<MailAccount>()).map((a) => a.toLowerCase())),
        parts: {
          store,
          queue,
          async fetchWhole(row) {
            if (row.uid == null) return false;
            try {
              await mail.client.select(mail.folder);
              const [m] = await mail.client.uidFetch([row.uid], "whole");
              if (!m?.bytes) return false;
              await store.replaceBody(row.id, m.bytes);
              return true;
            } catch (e) {
              logFailure("fetching a message to forward")(e);
              return false;
            }
          },
        },
      };
      const ruled = await rulesStep(store, left(), now(), forwarding);
      ruled.moved.forEach((id) => gone.add(id));
      return {
        blocked: blocked.length,
        junked: junked.length,
        muted: muted.length,
        ruled: ruled.matched,
        removed: mail.fresh.filter((id) => gone.has(id)).concat(blocked.filter((id) => !mail.fresh.includes(id))),
        quiet: ruled.quiet,
      };
    },
    async applyRules(ids, options) {
      const rows = (await Promise.all(ids.map((id) => store.get(id)))).filter((r): r is MessageRow => r !== null && !r.draft);
      const queue = parts.queue;
      const mine = async () => new Set(myAddresses(await store.accounts<MailAccount>()).map((a) => a.toLowerCase()));
      // Outside a pass there is no connection to fetch a partial message on: only whole ones are forwarded.
      const forwarding: ForwardingFor | undefined =
        options.forward && queue
          ? async (accountId) => {
              const account = await store.account<MailAccount>(accountId);
              return account && { account, mine: await mine(), parts: { store, queue, fetchWhole: async () => false } };
            }
          : undefined;
      const done = await applyRulesTo(store, rows, now(), forwarding);
      return { matched: done.matched, moved: done.moved.length, forwarded: done.forwarded, quiet: done.quiet };
    },
    seedJunkFilter(account, client) {
      return seedJunkFilter(store, account.id, client);
    },
    async notice(account, ids, notify) {
      const n = await newMailNotice(store, account, ids);
      if (n) notify(n.title, n.body);
    },
  };
}
