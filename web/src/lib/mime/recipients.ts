/** Address fields of the composer: text to recipients and back. */
import { addressPieces, parseAddressList } from "./headers";

export interface Recipient {
  name: string | null;
  address: string;
}

/** A local part, one at sign and a domain holding a dot with characters on both sides; no white space. */
const GOOD_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function isGoodAddress(address: string): boolean {
  return GOOD_ADDRESS.test(address);
}

/**
 * Splits an address field into recipients and the entries that are not
 * addresses. A piece without an at sign is listed as bad rather than left
 * out, so nothing the user typed disappears without a word.
 */
export function splitRecipients(text: string): { list: Recipient[]; bad: string[] } {
  const list: Recipient[] = [];
  const bad: string[] = [];
  for (const piece of addressPieces(text ?? "")) {
    const trimmed = piece.trim();
    if (!trimmed) continue;
    const entries = parseAddressList(trimmed);
    if (entries.length === 0) {
      bad.push(trimmed);
      continue;
    }
    for (const entry of entries) {
      const address = entry.address.trim().toLowerCase();
      if (isGoodAddress(address)) list.push({ name: entry.name, address });
      else bad.push(address);
    }
  }
  return { list, bad };
}

/** Recipients as the address field shows them: "name <address>" or the address, joined by ", ". */
export function recipientsText(list: readonly { name?: string | null; address: string }[]): string {
  return list
    .map((r) => {
      if (!r.name) return r.address;
      const name = /[,;"<>]/.test(r.name) ? JSON.stringify(r.name) : r.name;
      return `${name} <${r.address}>`;
    })
    .join(", ");
}
