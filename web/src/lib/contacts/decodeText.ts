/** The text of a contact file whose encoding nobody states: UTF-8, else Greek or Western Windows code pages. */

const GREEK = /[\u0370-\u03ff]/g;
const GREEK_RUN = /[\u0370-\u03ff]{3,}/g;

/**
 * UTF-8 when the bytes are valid UTF-8 (a byte-order mark dropped);
 * otherwise windows-1253 when the Greek letters it gives come mostly in runs
 * of three or more (words, not stray accented Latin letters), else
 * windows-1252.
 */
export function decodeTextFile(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    // not UTF-8: one of the two Windows code pages
  }
  const greek = new TextDecoder("windows-1253").decode(bytes);
  const letters = greek.match(GREEK)?.length ?? 0;
  let inRuns = 0;
  for (const run of greek.match(GREEK_RUN) ?? []) inRuns += run.length;
  if (letters > 0 && 2 * inRuns >= letters) return greek;
  return windows1252(bytes);
}

// Bytes 0x80 to 0x9F of windows-1252 (the five it leaves undefined stay C1 controls, as the Encoding Standard has them).
const HIGH_1252 = "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";

/** windows-1252 text; some engines' decoders read it as ISO-8859-1, so its 0x80 to 0x9F row is mapped here. */
export function windows1252(bytes: Uint8Array): string {
  return new TextDecoder("windows-1252").decode(bytes).replace(/[\u0080-\u009f]/g, (c) => HIGH_1252[c.charCodeAt(0) - 0x80]);
}
