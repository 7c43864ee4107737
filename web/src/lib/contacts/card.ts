/** What the vCard and CSV readers give for one card or row, before it is merged into the address book. */
import type { LabelledValue, PostalAddress } from "./person";

export interface ImportedCard {
  uid: string | null;
  name: string;
  company: string | null;
  emails: LabelledValue[];
  phones: LabelledValue[];
  note: string | null;
  /** Group names. */
  groups: string[];
  /** The card describes a group. */
  isGroup: boolean;
  /** The uids of a group's members. */
  members: string[];
  /** As `parseBirthday` gives it. */
  birthday: string | null;
  addresses: PostalAddress[];
  /** As `checkPhoto` gives it. */
  photo: string | null;
}

export function emptyCard(): ImportedCard {
  return {
    uid: null,
    name: "",
    company: null,
    emails: [],
    phones: [],
    note: null,
    groups: [],
    isGroup: false,
    members: [],
    birthday: null,
    addresses: [],
    photo: null,
  };
}

/**
 * A label from a type or column text: mobile, work, home, fax, pager, main
 * or other, by the first word family it contains, else null.
 */
export function guessLabel(text: string | null | undefined): string | null {
  const t = (text ?? "").toLowerCase().replace(/^[*\s]+/, "");
  if (/mobile|cell/.test(t)) return "mobile";
  if (/business|work|company|office/.test(t)) return "work";
  if (/home|personal/.test(t)) return "home";
  if (t.includes("fax")) return "fax";
  if (t.includes("pager")) return "pager";
  if (t.includes("main")) return "main";
  if (t.includes("other")) return "other";
  return null;
}
