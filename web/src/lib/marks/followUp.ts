/** Follow Up: whether a sent message asks something, so that an answer is awaited. */
import { bodyText, parseMime } from "../mime/ingest";
import { foldText } from "../store/fold";
import type { MailStore } from "../store/mailStore";

const STOP = [
  /^-- $/,
  /^-{5,}\s*(?:forwarded message|original message)/i,
  /^On .{4,200} wrote:\s*$/,
  /^Στις .{4,200} έγραψε:\s*$/,
];
const QUESTION = /[\p{L}\p{N})]\s*\?/u;
const GREEK_QUESTION = /[\u0370-\u03ff\u1f00-\u1fff]\s*[;\u037e](?:\s|$)/u;
const ENGLISH = [
  /\blet (me|us) know\b/,
  /\b(can|could|would|will) you\b/,
  /\bplease (confirm|reply|respond|advise|send|let|check|review|get back)\b/,
  /\b(get|getting) back to (me|us)\b/,
  /\blooking forward to (hearing|your)\b/,
  /\bawait(ing)? your\b/,
  /\bany (update|news|thoughts)\b/,
  /\byour (thoughts|feedback|answer|reply|response|comments)\b/,
  /\bwhen (can|could|will) (you|we)\b/,
];
// Folded Greek has no accents; a phrase must not start inside a word.
const GREEK = [
  /(?<!\p{L})παρακαλ(ω|ουμε)/u,
  /(?<!\p{L})περιμεν(ω|ουμε) (την|τα|το|νεα|απαντ)/u,
  /(?<!\p{L})αναμεν(ω|ουμε)/u,
  /(?<!\p{L})ενημερ(ωστε|ωσε|ωσετε) (με|μας)/u,
  /(?<!\p{L})(μπορειτε|μπορεις|θα μπορουσατε|θα μπορουσες) να/u,
  /(?<!\p{L})(πειτε|πες) μου/u,
];

/** The writer's own text: quoted lines skipped, reading stops at a signature or a quoted original. */
function ownText(text: string): string {
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    if (STOP.some((re) => re.test(line))) break;
    if (/^\s*>/.test(line)) continue;
    out.push(line);
  }
  return out.join("\n");
}

export function asksSomething(text: string): boolean {
  const own = ownText(text);
  if (QUESTION.test(own) || GREEK_QUESTION.test(own)) return true;
  const folded = foldText(own);
  return ENGLISH.some((re) => re.test(folded)) || GREEK.some((re) => re.test(folded));
}

/** Tests up to 200 untested sent messages dated in [from, to]; answers how many were tested. */
export async function learnAsks(store: MailStore, from: number, to: number): Promise<number> {
  const rows = await store.sql.query<{ id: number }>(
    `select m.id as id from messages m join folders f on f.account = m.account and f.path = m.folder
      where f.role = 'sent' and m.draft = 0 and m.asks is null and m.date between ? and ?
      order by m.date desc limit 200`,
    [from, to],
  );
  let n = 0;
  for (const { id } of rows) {
    const raw = await store.raw(id);
    const asks = raw ? asksSomething(bodyText(await parseMime(raw))) : false;
    await store.sql.exec("update messages set asks = ? where id = ?", [asks ? 1 : 0, id]);
    n += 1;
  }
  return n;
}
