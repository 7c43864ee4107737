/** The IMAP client and its helpers. */
export { ImapClient, type ImapOpenOptions, type ImapTrace, type Security } from "./client";
export { ImapError, type ImapErrorCode } from "./errors";
export { reportsChange, type IdleHandlers, type IdleOutcome } from "./idle";
export { loginErrorText, type Credentials } from "./auth";
export type { ChangedSince } from "./changes";
export type { CopiedUids, FetchedMessage, FetchMode } from "./messages";
export type { AppendedUid, AppendMessage } from "./append";
export type { FolderRole, MailboxStatus, ListedFolder, PersonalNamespace, SelectedFolder } from "./mailbox";
export { imapDateTime } from "../format/imapDate";
export { mutf7Decode, mutf7Encode } from "./mutf7";
export { saslPlain, saslXoauth2, base64Utf8, type SaslMechanism } from "./sasl";
export { imapQuote, imapString, uidSet, uidSetChunks } from "./serializer";
export type { ImapReply } from "./session";
export type { ImapLine } from "./reader";
export type { ByteStream } from "./stream";
export { withTimeout } from "./timeout";
