/** The stand-in's database access: one transaction per request, run as the caller, and the catalog it needs. */
import type pg from "pg";
import { Refusal, type Caller } from "./http";

/** Runs `work` in one transaction under the caller's role and claims, so row rules and `auth.uid()` see them. */
export async function asCaller<T>(pool: pg.Pool, caller: Caller, work: (db: pg.PoolClient) => Promise<T>): Promise<T> {
  const db = await pool.connect();
  try {
    await db.query("begin");
    await db.query(`set local role ${caller.role === "authenticated" ? "authenticated" : "anon"}`);
    await db.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(caller.claims)]);
    const out = await work(db);
    await db.query("commit");
    return out;
  } catch (e) {
    await db.query("rollback").catch(() => {});
    throw e;
  } finally {
    db.release();
  }
}

/** A database error as the service answers it: the SQLSTATE as `code`, with message, details and hint. */
export function databaseRefusal(e: unknown, caller: Caller): Refusal {
  if (e instanceof Refusal) return e;
  const err = e as { code?: string; message?: string; detail?: string; hint?: string };
  if (typeof err.code !== "string") throw e;
  const status =
    err.code === "23505" || err.code === "23503"
      ? 409
      : err.code === "42501"
        ? caller.role === "anon"
          ? 401
          : 403
        : err.code === "42883" || err.code === "42P01" || err.code === "P0002"
          ? 404
          : 400;
  return new Refusal(status, { code: err.code, message: err.message ?? "", details: err.detail ?? null, hint: err.hint ?? null });
}

export interface ForeignKey {
  name: string;
  table: string;
  columns: string[];
  refTable: string;
  refColumns: string[];
}

export interface ProcedureInfo {
  name: string;
  args: { name: string; type: string }[];
  returnsSet: boolean;
  returnType: string;
}

/** What the REST layer knows of the public schema. */
export interface Catalog {
  columns: Map<string, Set<string>>;
  primaryKeys: Map<string, string[]>;
  foreignKeys: ForeignKey[];
  procedures: ProcedureInfo[];
}

export async function readCatalog(db: pg.Pool | pg.PoolClient): Promise<Catalog> {
  const columns = new Map<string, Set<string>>();
  for (const row of (
    await db.query<{ table_name: string; column_name: string }>(
      "select table_name::text, column_name::text from information_schema.columns where table_schema = 'public'",
    )
  ).rows) {
    if (!columns.has(row.table_name)) columns.set(row.table_name, new Set());
    columns.get(row.table_name)!.add(row.column_name);
  }
  const attnames = (rel: string, keys: string) =>
    `(select array_agg(a.attname::text order by k.ord) from unnest(${keys}) with ordinality k(attnum, ord)
       join pg_attribute a on a.attrelid = ${rel} and a.attnum = k.attnum)`;
  const constraints = (
    await db.query<{ name: string; contype: string; tbl: string; ftbl: string | null; cols: string[]; fcols: string[] | null }>(
      `select c.conname::text as name, c.contype::text, cl.relname::text as tbl, fcl.relname::text as ftbl,
              ${attnames("c.conrelid", "c.conkey")} as cols, ${attnames("c.confrelid", "c.confkey")} as fcols
       from pg_constraint c join pg_class cl on cl.oid = c.conrelid join pg_namespace n on n.oid = cl.relnamespace
       left join pg_class fcl on fcl.oid = c.confrelid
       where n.nspname = 'public' and c.contype in ('f', 'p')`,
    )
  ).rows;
  const primaryKeys = new Map<string, string[]>();
  const foreignKeys: ForeignKey[] = [];
  for (const c of constraints) {
    if (c.contype === "p") primaryKeys.set(c.tbl, c.cols);
    else foreignKeys.push({ name: c.name, table: c.tbl, columns: c.cols, refTable: c.ftbl!, refColumns: c.fcols ?? [] });
  }
  const procedures = (
    await db.query<{ name: string; names: string[] | null; modes: string[] | null; types: string[]; retset: boolean; rettype: string }>(
      `select p.proname::text as name, p.proargnames::text[] as names, p.proargmodes::text[] as modes,
              array(select t::regtype::text from unnest(p.proargtypes) t) as types,
              p.proretset as retset, p.prorettype::regtype::text as rettype
       from pg_proc p join pg_namespace n on n.oid = p.pronamespace where n.nspname = 'public'`,
    )
  ).rows.map((p) => {
    const names = (p.names ?? []).filter((_, i) => !p.modes || ["i", "b", "v"].includes(p.modes[i]!));
    return {
      name: p.name,
      args: p.types.map((type, i) => ({ name: names[i] ?? `$${i + 1}`, type })),
      returnsSet: p.retset,
      returnType: p.rettype,
    };
  });
  return { columns, primaryKeys, foreignKeys, procedures };
}
