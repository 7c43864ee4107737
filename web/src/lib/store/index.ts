/** The mail store and the shared functions other parts call with its SQL adapter. */
export { MailStore } from "./mailStore";
export { kvGet, kvSet } from "./kv";
export { foldText, messageFolds } from "./fold";
export { matchQuery, MAX_LIMIT, DEFAULT_LIMIT } from "./list";
export { conversationKeyOf, conversationKeySql } from "./rows";
export { folderDirectory, escapePart, outboxAttachmentPath, newMessagePath } from "./layout";
export { flagColourFromFlags, flagColourKeywords, tagKeywords, tagsColumn, tagsFromColumn, SYSTEM_KEYWORDS } from "./keywords";
export { migrate, schemaVersion, SCHEMA_VERSION } from "./schema";
export { folderDeletionStatements } from "./folders";
export { bridgeSql, type SqlApi, type ExecResult, type Row, type Statement } from "./sqlApi";
export { bridgeFiles, type FileApi } from "./fileApi";
export type * from "./types";
