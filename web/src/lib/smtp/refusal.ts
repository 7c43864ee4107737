/** The user's text for a refused sign-in or a refused send, from the server's reply. */
import type { SmtpReply } from "./reply";

export function smtpRefusalText(reply: SmtpReply): string {
  const t = reply.text.toLowerCase();
  if (/app(lication)?[ -]?specific/.test(t) || t.includes("app password")) {
    return "that server wants an app-specific password, not your ordinary one";
  }
  if (/5\.7\.\d/.test(t) || /authentication (failed|unsuccessful)/.test(t) || /invalid (login|credentials)/.test(t) || t.includes("bad username")) {
    return "the server did not accept that username and password for sending. An app password stops working the moment the account password changes.";
  }
  if (t.includes("relay")) {
    return "the server refused to relay for that address — the From address usually has to be the mailbox you signed in as";
  }
  return `sending was refused (${reply.text})`;
}
