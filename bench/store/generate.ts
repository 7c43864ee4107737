// The benchmark's messages: a small deterministic generator (threaded
// replies, 800 senders, words from a fixed vocabulary, one seed), so runs
// compare. Shared by bench.ts and corpus.ts.
let seed = 20240601;
export function random(): number {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
export const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
const syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "po", "an", "el", "or", "ix", "um", "ber", "ton", "lin"];
const word = () => Array.from({ length: 2 + Math.floor(random() * 3) }, () => pick(syllables)).join("");
export const vocabulary = Array.from({ length: 3000 }, word);
const people = Array.from({ length: 800 }, (_, i) => ({ name: `${pick(vocabulary)} ${pick(vocabulary)}`, address: `p${i}@${pick(["ex.org", "mail.test", "corp.example"])}` }));
const text = (n: number) => Array.from({ length: n }, () => pick(vocabulary)).join(" ");

export function message(i: number, date: number, ids: string[]): Uint8Array {
  const from = pick(people);
  const to = pick(people);
  const id = `b${i}@bench.test`;
  const reply = ids.length > 10 && random() < 0.3 ? ids[ids.length - 1 - Math.floor(random() * 10)] : null;
  ids.push(id);
  const lines = [
    `From: "${from.name}" <${from.address}>`,
    `To: ${to.name} <${to.address}>`,
    `Subject: ${reply ? "Re: " : ""}${text(4)}`,
    `Message-ID: <${id}>`,
    ...(reply ? [`In-Reply-To: <${reply}>`, `References: <${reply}>`] : []),
    `Date: ${new Date(date).toUTCString()}`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    ...Array.from({ length: 6 + Math.floor(random() * 20) }, () => text(10)),
    "",
  ];
  return new TextEncoder().encode(lines.join("\r\n"));
}

