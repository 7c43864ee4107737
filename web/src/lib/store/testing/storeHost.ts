/**
 * The store over the test file's own test host (each shell test file has
 * one, on a fresh data folder), with the page's real bridge adapters.
 */
import { readdirSync, existsSync } from "node:fs";
import { join } from "node:path";
import { testHost, type HostInfo } from "../../../../test/host";
import { bridgeSql, type SqlApi, type Statement } from "../sqlApi";
import { bridgeFiles } from "../fileApi";
import { MailStore } from "../mailStore";

export interface StoreHost {
  host: HostInfo;
  sql: SqlApi;
  store: MailStore;
  /** Files (relative paths) under a directory of the message tree, or [] when it does not exist. */
  filesIn(dir: string): string[];
  stop(): Promise<void>;
}

/** The store of this test file; the bridge global already talks to its host. */
export async function startStoreHost(): Promise<StoreHost> {
  const host = testHost();
  const store = new MailStore(bridgeSql, bridgeFiles);
  const root = join(host.data, "mail");
  return {
    host,
    sql: bridgeSql,
    store,
    filesIn(dir: string) {
      const full = join(root, dir);
      if (!existsSync(full)) return [];
      return readdirSync(full, { recursive: true, withFileTypes: true })
        .filter((e) => e.isFile())
        .map((e) => join(e.parentPath, e.name).slice(root.length + 1))
        .sort();
    },
    // The host outlives the file's tests and is stopped with the file.
    stop: async () => {},
  };
}

/** Every call a SqlApi receives, passed on to the real one. */
export interface RecordingSql extends SqlApi {
  calls: { kind: "exec" | "query" | "batch"; sql: string; params?: unknown[]; statements?: Statement[] }[];
}

export function recording(inner: SqlApi): RecordingSql {
  const calls: RecordingSql["calls"] = [];
  return {
    calls,
    exec(sql, params) {
      calls.push({ kind: "exec", sql, params });
      return inner.exec(sql, params);
    },
    query(sql, params) {
      calls.push({ kind: "query", sql, params });
      return inner.query(sql, params);
    },
    batch(statements) {
      calls.push({ kind: "batch", sql: "", statements });
      return inner.batch(statements);
    },
  } as RecordingSql;
}

/** A SqlApi that stops (as a process that ends would) before its call number `at` (from 0). */
export function stoppingAt(inner: SqlApi, at: number): SqlApi & { reached: () => boolean } {
  let n = 0;
  const gate = () => {
    if (n++ >= at) throw new Error("stopped");
  };
  return {
    reached: () => n > at,
    async exec(sql, params) {
      gate();
      return inner.exec(sql, params);
    },
    async query(sql, params) {
      gate();
      return inner.query(sql, params);
    },
    async batch(statements) {
      gate();
      return inner.batch(statements);
    },
  } as SqlApi & { reached: () => boolean };
}

/** Drops every table and index and sets the version back to 0. */
export async function emptyDatabase(sql: SqlApi): Promise<void> {
  const virtual = await sql.query<{ name: string }>(
    "select name from sqlite_master where type = 'table' and sql like 'create virtual%'",
  );
  for (const t of virtual) await sql.exec(`drop table "${t.name}"`);
  const tables = await sql.query<{ name: string }>(
    "select name from sqlite_master where type = 'table' and substr(name, 1, 7) <> 'sqlite_'",
  );
  for (const t of tables) await sql.exec(`drop table "${t.name}"`);
  await sql.exec("pragma user_version = 0");
}

export interface MailFields {
  from?: string;
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  id?: string;
  inReplyTo?: string;
  references?: string;
  date?: string;
  body?: string;
}

/** A small RFC 5322 message. */
export function mail(f: MailFields = {}): Uint8Array {
  const lines: string[] = [];
  if (f.from !== undefined) lines.push(`From: ${f.from}`);
  if (f.to !== undefined) lines.push(`To: ${f.to}`);
  if (f.cc !== undefined) lines.push(`Cc: ${f.cc}`);
  if (f.bcc !== undefined) lines.push(`Bcc: ${f.bcc}`);
  if (f.subject !== undefined) lines.push(`Subject: ${f.subject}`);
  if (f.id !== undefined) lines.push(`Message-ID: <${f.id}>`);
  if (f.inReplyTo !== undefined) lines.push(`In-Reply-To: <${f.inReplyTo}>`);
  if (f.references !== undefined) lines.push(`References: ${f.references}`);
  lines.push(`Date: ${f.date ?? "Thu, 01 Jan 2026 10:00:00 +0000"}`);
  lines.push("MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8", "", f.body ?? "Hello.", "");
  return new TextEncoder().encode(lines.join("\r\n"));
}

/** A fetched item over `mail`. */
export function fetched(uid: number, fields: MailFields = {}, flags: string[] = [], internalDate: string | null = null) {
  const bytes = mail(fields);
  return { uid, flags, internalDate, size: bytes.length, bytes, headersOnly: false };
}
