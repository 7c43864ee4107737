/** The result, paging and chunking rules every workspace data function follows. */

/** A service error as the page sees it: the service's message and, when given, its code. */
export class WorkspaceError extends Error {
  readonly code: string | undefined;
  readonly details: string | undefined;
  readonly hint: string | undefined;
  constructor(error: { message?: unknown; code?: unknown; details?: unknown; hint?: unknown }) {
    super(typeof error.message === "string" && error.message ? error.message : "The workspace service failed.");
    this.name = "WorkspaceError";
    this.code = typeof error.code === "string" && error.code ? error.code : undefined;
    this.details = typeof error.details === "string" ? error.details : undefined;
    this.hint = typeof error.hint === "string" ? error.hint : undefined;
  }
}

export interface ServiceAnswer<T> {
  data: T | null;
  error: { message?: unknown; code?: unknown } | null;
  count?: number | null;
}

/** The data of an answer, or its error thrown. */
export function unwrap<T>(answer: ServiceAnswer<T>): T {
  if (answer.error) throw new WorkspaceError(answer.error);
  return answer.data as T;
}

/** The rows of an answer (an empty answer counts as none), or its error thrown. */
export function rows<T>(answer: ServiceAnswer<T[]>): T[] {
  return unwrap(answer) ?? [];
}

export const PAGE_SIZE = 1000;

/** Reads every row of a query, a page of 1000 at a time, until a page comes back short. */
export async function readAllPages<T>(page: (from: number, to: number) => PromiseLike<ServiceAnswer<T[]>>): Promise<T[]> {
  const out: T[] = [];
  for (let from = 0; ; from += PAGE_SIZE) {
    const got = rows(await page(from, from + PAGE_SIZE - 1));
    out.push(...got);
    if (got.length < PAGE_SIZE) return out;
  }
}

/** The list split into chunks of at most `size`. */
export function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/** The first row of each id, in their order. */
export function uniqueById<T extends { id: unknown }>(list: readonly T[]): T[] {
  const seen = new Set<unknown>();
  return list.filter((row) => (seen.has(row.id) ? false : (seen.add(row.id), true)));
}

/** Runs one query per chunk of ids at once and joins the rows; no ids, no request. */
export async function byIdChunks<T>(
  ids: readonly string[],
  size: number,
  query: (chunk: string[]) => PromiseLike<ServiceAnswer<T[]>>,
): Promise<T[]> {
  const parts = await Promise.all(chunks(ids, size).map(async (chunk) => rows(await query(chunk))));
  return parts.flat();
}
