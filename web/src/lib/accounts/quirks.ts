/**
 * What particular mail servers do differently, in one place. Each rule is
 * a named field with a comment saying which servers and why; the code that
 * depends on one reads the field and never looks at host names, greetings
 * or reply texts itself. Built from the account's kind and host; a rule
 * that needs the server's greeting or capabilities takes them here too.
 */

export interface QuirksInput {
  /** The account's kind (imap, google, microsoft, local). */
  kind?: string;
  /** The IMAP host name as the account has it. */
  host?: string;
}

export interface ServerQuirks {
  /** The service files sent mail in its Sent folder itself, so appending a copy would file it twice. */
  readonly savesSent: boolean;
  /** Tags can travel as IMAP keywords; where they cannot, they stay on this computer. */
  readonly tagKeywords: boolean;
  /** A refused DELETE says the folder is not there, so what the caller wanted already holds. */
  folderGone(detail: string): boolean;
  /** A folder path names the Sent folder, on servers that mark none with the Sent role. */
  sentByName(path: string): boolean;
}

function savesSent(input: QuirksInput): boolean {
  // Gmail and Microsoft's services (2024) put every message sent through
  // their SMTP servers into Sent themselves.
  if (input.kind === "google" || input.kind === "microsoft") return true;
  const h = (input.host ?? "").toLowerCase();
  return h.endsWith("gmail.com") || h.endsWith("googlemail.com") || h.includes("office365.com") || h.includes("outlook.com");
}

function tagKeywords(input: QuirksInput): boolean {
  // Exchange Online and Outlook.com (2024) keep no keywords outside their
  // own set; elsewhere the folder's PERMANENTFLAGS decide.
  return input.kind !== "microsoft";
}

// Servers answer a DELETE of a missing folder with NO and words of their
// own when they give no NONEXISTENT code (Dovecot: "Mailbox doesn't exist",
// Cyrus: "Mailbox does not exist", Courier and others: "no such mailbox",
// "not found").
const FOLDER_GONE = /\[NONEXISTENT\]|nonexistent|not exist|no such|doesn't exist|not found/i;

// Servers without SPECIAL-USE (RFC 6154) name Sent in many ways ("Sent",
// "INBOX.Sent", "Sent Items", "Sent Messages"): "sent" as a word after the
// start, a "." or a "/".
function sentByName(path: string): boolean {
  return /(^|[./])sent(\b|$)/i.test(path) && /(^|[./])sent($|[^a-z0-9])/i.test(path);
}

/** The quirks that apply to a server described by `input`. */
export function serverQuirks(input: QuirksInput): ServerQuirks {
  return {
    savesSent: savesSent(input),
    tagKeywords: tagKeywords(input),
    folderGone: (detail) => FOLDER_GONE.test(detail),
    sentByName,
  };
}
