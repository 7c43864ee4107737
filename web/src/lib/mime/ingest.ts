/** Message ingest: raw RFC 5322 bytes and their fetch item to the record the mail store keeps. */
import type { FetchItem, IngestedMessage, ParsedMime, FolderRole } from "./types";

export type { FetchItem, IngestedMessage, ParsedMime, FolderRole } from "./types";

export async function parseMime(_raw: Uint8Array): Promise<ParsedMime> {
  throw new Error("not implemented");
}
export async function ingestMessage(_raw: Uint8Array, _item: FetchItem): Promise<IngestedMessage> {
  throw new Error("not implemented");
}
export function decodeHeaderWords(_text: string): string {
  throw new Error("not implemented");
}
export function parseAddressList(_text: string): { name: string | null; address: string }[] {
  throw new Error("not implemented");
}
export function htmlToPlainText(_html: string): string {
  throw new Error("not implemented");
}
export function makeSnippet(_text: string, _limit = 200): string {
  throw new Error("not implemented");
}
export function normaliseMessageId(_value: string): string | null {
  throw new Error("not implemented");
}
export function referenceIds(_value: string): string[] {
  throw new Error("not implemented");
}
export function baseSubject(_subject: string): string {
  throw new Error("not implemented");
}
export function threadKey(_parsed: ParsedMime): string {
  throw new Error("not implemented");
}
export function parseInternalDate(_text: string): Date | null {
  throw new Error("not implemented");
}
export function roleByFolderName(_path: string): FolderRole | null {
  throw new Error("not implemented");
}
export function findCalendarPart(_parsed: ParsedMime): string | null {
  throw new Error("not implemented");
}
