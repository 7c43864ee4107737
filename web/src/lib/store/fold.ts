/** The shared text fold: the form every matched text (search, rules, contacts, junk tokens) is compared in. */

/** Canonical decomposition, combining marks removed, then lower case. */
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/\p{M}+/gu, "").toLowerCase();
}

/** A sender or recipient as the folds read it. */
export interface FoldPerson {
  name?: string | null;
  address?: string | null;
}

function joinFolded(texts: (string | null | undefined)[]): string {
  return foldText(texts.filter((t): t is string => typeof t === "string" && t !== "").join(" "));
}

/**
 * The folds of a message's people: the sender's name and address, and every
 * recipient's name and address in order, empty ones left out. An empty fold
 * is '' (never null), so "not yet folded" stays distinguishable.
 */
export function messageFolds(from: FoldPerson, recipients: readonly FoldPerson[]): { from: string; to: string } {
  return {
    from: joinFolded([from.name, from.address]),
    to: joinFolded(recipients.flatMap((r) => [r.name, r.address])),
  };
}

/** The recipients list of a stored JSON text; anything unreadable or not an array is an empty list. */
export function parseRecipients(text: unknown): FoldPerson[] {
  if (typeof text !== "string" || text === "") return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((r): r is FoldPerson => r !== null && typeof r === "object");
  } catch {
    return [];
  }
}
