/**
 * The stand-in's REST layer: the part of the service's table interface the
 * page's data functions use, turned into SQL over the real database.
 *
 * Reads: `select` with columns, aliases and embedded rows along foreign keys
 * (`alias:table!hint!inner(...)`, one row for a key the table holds, a list
 * for keys pointing at it), filters `eq neq gt gte lt lte like ilike is in cs
 * cd` with `not.`, `or=(...)`/`and=(...)` trees, filters on embedded columns
 * (`table.col=...`), `order`, `limit`, `offset`, `Prefer: count=exact` with
 * `Content-Range`, and one-object answers (`Accept: application/vnd.pgrst.object+json`).
 * Writes: insert (one row or many), upsert (`on_conflict`, merge or ignore
 * duplicates), update and delete by filters, each with `Prefer: return=representation`
 * and a select of the written rows. Procedures: `POST /rpc/<name>` with
 * named arguments cast to the procedure's own types.
 */
import type pg from "pg";
import { Answer, Refusal } from "./http";
import type { Catalog, ForeignKey } from "./db";

const IDENT = /^[A-Za-z_][A-Za-z0-9_]*$/;

function ident(name: string): string {
  if (!IDENT.test(name)) throw new Refusal(400, { code: "PGRST100", message: `"failed to parse" ${name}`, details: null, hint: null });
  return `"${name}"`;
}

/** Splits at top-level commas, keeping parenthesised and quoted parts whole. */
function splitTop(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' && text[i - 1] !== "\\") quoted = !quoted;
    else if (quoted) continue;
    else if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "," && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out.map((s) => s.trim()).filter((s) => s !== "");
}

interface SelectNode {
  star: boolean;
  columns: { name: string; alias: string }[];
  embeds: Embed[];
}

interface Embed {
  alias: string;
  target: string;
  hint: string | null;
  inner: boolean;
  node: SelectNode;
}

export function parseSelect(text: string): SelectNode {
  const node: SelectNode = { star: false, columns: [], embeds: [] };
  for (const item of splitTop(text.replace(/\s+(?=(?:[^"]*"[^"]*")*[^"]*$)/g, ""))) {
    const open = item.indexOf("(");
    let head = open >= 0 ? item.slice(0, open) : item;
    let alias: string | null = null;
    const colon = head.indexOf(":");
    if (colon >= 0 && head[colon + 1] !== ":") {
      alias = head.slice(0, colon);
      head = head.slice(colon + 1);
    }
    if (open >= 0) {
      if (!item.endsWith(")")) throw new Refusal(400, { code: "PGRST100", message: `"failed to parse select parameter" (${text})`, details: null, hint: null });
      const [target, ...hints] = head.split("!");
      const inner = hints.includes("inner");
      const hint = hints.find((h) => h !== "inner" && h !== "left") ?? null;
      node.embeds.push({ alias: alias ?? target!, target: target!, hint, inner, node: parseSelect(item.slice(open + 1, -1)) });
    } else if (head === "*") node.star = true;
    else {
      const name = head.split("::")[0]!;
      node.columns.push({ name, alias: alias ?? name });
    }
  }
  if (!node.star && node.columns.length === 0 && node.embeds.length === 0) node.star = true;
  return node;
}

type Condition = { kind: "leaf"; column: string; not: boolean; op: string; value: string } | { kind: "tree"; not: boolean; and: boolean; items: Condition[] };

function parseOperation(column: string, text: string): Condition {
  let rest = text;
  let not = false;
  if (rest.startsWith("not.")) {
    not = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  if (dot < 0) throw new Refusal(400, { code: "PGRST100", message: `"failed to parse filter" (${text})`, details: null, hint: null });
  return { kind: "leaf", column, not, op: rest.slice(0, dot), value: rest.slice(dot + 1) };
}

/** `(a.eq.1,or(b.is.null,c.gt.2))` as a tree. */
function parseTree(text: string, and: boolean, not = false): Condition {
  if (!text.startsWith("(") || !text.endsWith(")")) {
    throw new Refusal(400, { code: "PGRST100", message: `"failed to parse logic tree" (${text})`, details: null, hint: null });
  }
  const items = splitTop(text.slice(1, -1)).map((term): Condition => {
    const m = /^(not\.)?(and|or)(\(.*\))$/.exec(term);
    if (m) return parseTree(m[3]!, m[2] === "and", !!m[1]);
    const dot = term.indexOf(".");
    return parseOperation(term.slice(0, dot), term.slice(dot + 1));
  });
  return { kind: "tree", not, and, items };
}

/** The list of an `in.(...)` value, quotes removed. */
function listValue(text: string): string[] {
  if (!text.startsWith("(") || !text.endsWith(")")) throw new Refusal(400, { code: "PGRST100", message: `"failed to parse in list" (${text})`, details: null, hint: null });
  return splitTop(text.slice(1, -1)).map((v) => (v.startsWith('"') && v.endsWith('"') ? v.slice(1, -1).replace(/\\(.)/g, "$1") : v));
}

class Sql {
  params: unknown[] = [];
  private aliases = 0;
  constructor(readonly catalog: Catalog) {}
  param(value: unknown): string {
    this.params.push(value);
    return `$${this.params.length}`;
  }
  alias(): string {
    return `t${this.aliases++}`;
  }
  table(name: string): string {
    if (!this.catalog.columns.has(name)) {
      throw new Refusal(404, { code: "42P01", message: `relation "public.${name}" does not exist`, details: null, hint: null });
    }
    return `public.${ident(name)}`;
  }
  column(table: string, column: string, alias: string): string {
    if (!this.catalog.columns.get(table)?.has(column)) {
      throw new Refusal(400, { code: "42703", message: `column ${table}.${column} does not exist`, details: null, hint: null });
    }
    return `${alias}.${ident(column)}`;
  }
}

function leafSql(sql: Sql, table: string, alias: string, c: Extract<Condition, { kind: "leaf" }>): string {
  const col = sql.column(table, c.column, alias);
  let out: string;
  switch (c.op) {
    case "eq":
    case "neq":
    case "gt":
    case "gte":
    case "lt":
    case "lte": {
      const op = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" }[c.op];
      out = `${col} ${op} ${sql.param(c.value)}`;
      break;
    }
    case "like":
    case "ilike":
      out = `${col}::text ${c.op === "like" ? "LIKE" : "ILIKE"} ${sql.param(c.value.replace(/\*/g, "%"))}`;
      break;
    case "is": {
      const v = c.value.toLowerCase();
      if (!["null", "true", "false", "unknown", "not_null"].includes(v)) {
        throw new Refusal(400, { code: "PGRST100", message: `"failed to parse filter (is.${c.value})"`, details: null, hint: null });
      }
      out = v === "not_null" ? `${col} IS NOT NULL` : `${col} IS ${v.toUpperCase()}`;
      break;
    }
    case "in":
      out = `${col} = ANY(${sql.param(listValue(c.value))})`;
      break;
    case "cs":
    case "cd":
      out = `${col} ${c.op === "cs" ? "@>" : "<@"} ${sql.param(c.value)}`;
      break;
    default:
      throw new Refusal(501, { code: "PGRST000", message: `the stand-in does not speak the filter operator "${c.op}"`, details: null, hint: null });
  }
  return c.not ? `NOT (${out})` : out;
}

function conditionSql(sql: Sql, table: string, alias: string, c: Condition): string {
  if (c.kind === "leaf") return leafSql(sql, table, alias, c);
  const inner = c.items.map((i) => conditionSql(sql, table, alias, i)).join(c.and ? " AND " : " OR ") || "TRUE";
  return `${c.not ? "NOT " : ""}(${inner})`;
}

function orderSql(sql: Sql, table: string, alias: string, text: string): string {
  return splitTop(text)
    .map((term) => {
      const [column, ...mods] = term.split(".");
      let out = sql.column(table, column!, alias);
      for (const m of mods) {
        if (m === "asc") out += " ASC";
        else if (m === "desc") out += " DESC";
        else if (m === "nullsfirst") out += " NULLS FIRST";
        else if (m === "nullslast") out += " NULLS LAST";
        else throw new Refusal(400, { code: "PGRST100", message: `"failed to parse order" (${text})`, details: null, hint: null });
      }
      return out;
    })
    .join(", ");
}

/** The query's filters, order and paging, grouped by the embed path they apply to ("" for the table itself). */
interface Scoped {
  conditions: Condition[];
  order: string | null;
  limit: number | null;
  offset: number | null;
}

const RESERVED = new Set(["select", "order", "limit", "offset", "on_conflict", "columns", "or", "and"]);

function scopesOf(query: URLSearchParams): Map<string, Scoped> {
  const scopes = new Map<string, Scoped>();
  const scope = (path: string) => {
    if (!scopes.has(path)) scopes.set(path, { conditions: [], order: null, limit: null, offset: null });
    return scopes.get(path)!;
  };
  for (const [key, value] of query) {
    if (key === "select" || key === "on_conflict" || key === "columns") continue;
    const dot = key.lastIndexOf(".");
    const path = dot >= 0 ? key.slice(0, dot) : "";
    const last = dot >= 0 ? key.slice(dot + 1) : key;
    const s = scope(path);
    if (last === "order") s.order = value;
    else if (last === "limit") s.limit = Number(value);
    else if (last === "offset") s.offset = Number(value);
    else if (last === "or" || last === "and") s.conditions.push(parseTree(value, last === "and"));
    else if (RESERVED.has(last)) continue;
    else s.conditions.push(parseOperation(last, value));
  }
  return scopes;
}

interface Relation {
  fk: ForeignKey;
  /** True when the parent holds the key (one row embedded), false when the target does (a list). */
  toOne: boolean;
}

function relationOf(catalog: Catalog, parent: string, embed: Embed): Relation {
  if (!catalog.columns.has(embed.target)) {
    throw new Refusal(400, {
      code: "PGRST200",
      message: `Could not find a relationship between '${parent}' and '${embed.target}' in the schema cache`,
      details: null,
      hint: null,
    });
  }
  const fits = (fk: ForeignKey) => embed.hint === null || fk.name === embed.hint || fk.columns[0] === embed.hint;
  const found: Relation[] = [
    ...catalog.foreignKeys.filter((fk) => fk.table === parent && fk.refTable === embed.target && fits(fk)).map((fk) => ({ fk, toOne: true })),
    ...catalog.foreignKeys
      .filter((fk) => fk.table === embed.target && fk.refTable === parent && parent !== embed.target && fits(fk))
      .map((fk) => ({ fk, toOne: false })),
  ];
  if (found.length === 0) {
    throw new Refusal(400, {
      code: "PGRST200",
      message: `Could not find a relationship between '${parent}' and '${embed.target}' in the schema cache`,
      details: null,
      hint: null,
    });
  }
  if (found.length > 1) {
    throw new Refusal(300, {
      code: "PGRST201",
      message: `Could not embed because more than one relationship was found for '${parent}' and '${embed.target}'`,
      details: found.map((r) => r.fk.name),
      hint: null,
    });
  }
  return found[0]!;
}

function joinSql(rel: Relation, parentAlias: string, alias: string): string {
  return rel.fk.columns
    .map((c, i) =>
      rel.toOne
        ? `${alias}.${ident(rel.fk.refColumns[i]!)} = ${parentAlias}.${ident(c)}`
        : `${alias}.${ident(c)} = ${parentAlias}.${ident(rel.fk.refColumns[i]!)}`,
    )
    .join(" AND ");
}

/** The select list of one level, with its embeds as sub-queries; `inner` collects the EXISTS checks of `!inner` embeds. */
function selectList(sql: Sql, scopes: Map<string, Scoped>, path: string, table: string, alias: string, node: SelectNode, inner: string[]): string {
  const parts: string[] = [];
  if (node.star) parts.push(`${alias}.*`);
  for (const c of node.columns) parts.push(`${sql.column(table, c.name, alias)} AS ${ident(c.alias)}`);
  for (const embed of node.embeds) {
    const rel = relationOf(sql.catalog, table, embed);
    const sub = sql.alias();
    const subPath = path ? `${path}.${embed.alias}` : embed.alias;
    const scoped = scopes.get(subPath) ?? scopes.get(path ? `${path}.${embed.target}` : embed.target);
    const where = [joinSql(rel, alias, sub), ...(scoped?.conditions ?? []).map((c) => conditionSql(sql, embed.target, sub, c))];
    const nestedInner: string[] = [];
    const list = selectList(sql, scopes, subPath, embed.target, sub, embed.node, nestedInner);
    where.push(...nestedInner);
    const from = `FROM ${sql.table(embed.target)} ${sub} WHERE ${where.join(" AND ")}`;
    if (embed.inner) inner.push(`EXISTS (SELECT 1 ${from})`);
    const row = sql.alias();
    if (rel.toOne) {
      parts.push(`(SELECT to_json(${row}) FROM (SELECT ${list} ${from} LIMIT 1) ${row}) AS ${ident(embed.alias)}`);
    } else {
      const order = scoped?.order ? ` ORDER BY ${orderSql(sql, embed.target, sub, scoped.order)}` : "";
      const limit = scoped?.limit != null ? ` LIMIT ${Math.max(0, Math.floor(scoped.limit))}` : "";
      const offset = scoped?.offset != null ? ` OFFSET ${Math.max(0, Math.floor(scoped.offset))}` : "";
      parts.push(`(SELECT coalesce(json_agg(${row}), '[]'::json) FROM (SELECT ${list} ${from}${order}${limit}${offset}) ${row}) AS ${ident(embed.alias)}`);
    }
  }
  return parts.join(", ");
}

function whereOf(sql: Sql, table: string, alias: string, scoped: Scoped | undefined, inner: string[]): string {
  const all = [...(scoped?.conditions ?? []).map((c) => conditionSql(sql, table, alias, c)), ...inner];
  return all.length ? ` WHERE ${all.join(" AND ")}` : "";
}

export interface RestRequest {
  method: string;
  table: string;
  query: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

function preferences(headers: RestRequest["headers"]): Set<string> {
  const raw = headers.prefer;
  const text = Array.isArray(raw) ? raw.join(",") : (raw ?? "");
  return new Set(text.split(",").map((s) => s.trim()).filter(Boolean));
}

function wantsObject(headers: RestRequest["headers"]): boolean {
  return String(headers.accept ?? "").includes("application/vnd.pgrst.object+json");
}

function shaped(rows: unknown[], headers: RestRequest["headers"], status: number, extra: Record<string, string> = {}): Answer {
  if (wantsObject(headers)) {
    if (rows.length !== 1) {
      throw new Refusal(406, {
        code: "PGRST116",
        message: "JSON object requested, multiple (or no) rows returned",
        details: `The result contains ${rows.length} rows`,
        hint: null,
      });
    }
    return new Answer(status, rows[0], extra);
  }
  return new Answer(status, rows, extra);
}

/** Answers one table request on a connection already set up as the caller. */
export async function tableRequest(db: pg.PoolClient, catalog: Catalog, req: RestRequest): Promise<Answer> {
  const sql = new Sql(catalog);
  const tableSql = sql.table(req.table);
  const scopes = scopesOf(req.query);
  const top = scopes.get("");
  const prefer = preferences(req.headers);
  const node = parseSelect(req.query.get("select") ?? "*");
  const alias = sql.alias();

  if (req.method === "GET" || req.method === "HEAD") {
    const inner: string[] = [];
    const list = selectList(sql, scopes, "", req.table, alias, node, inner);
    const where = whereOf(sql, req.table, alias, top, inner);
    const order = top?.order ? ` ORDER BY ${orderSql(sql, req.table, alias, top.order)}` : "";
    const limit = top?.limit != null && Number.isFinite(top.limit) ? ` LIMIT ${Math.max(0, Math.floor(top.limit))}` : "";
    const offsetValue = top?.offset != null && Number.isFinite(top.offset) ? Math.max(0, Math.floor(top.offset)) : 0;
    const offset = offsetValue ? ` OFFSET ${offsetValue}` : "";
    const got = await db.query<{ body: unknown[] }>(
      `SELECT coalesce(json_agg(r), '[]'::json) AS body FROM (SELECT ${list} FROM ${tableSql} ${alias}${where}${order}${limit}${offset}) r`,
      sql.params,
    );
    const rows = got.rows[0]!.body;
    let total = "*";
    if (prefer.has("count=exact") || prefer.has("count=planned") || prefer.has("count=estimated")) {
      const countSql = new Sql(catalog);
      const countAlias = countSql.alias();
      const countInner: string[] = [];
      selectList(countSql, scopes, "", req.table, countAlias, node, countInner);
      const counted = await db.query<{ n: string }>(
        `SELECT count(*) AS n FROM ${tableSql} ${countAlias}${whereOf(countSql, req.table, countAlias, top, countInner)}`,
        countSql.params,
      );
      total = counted.rows[0]!.n;
    }
    const range = rows.length ? `${offsetValue}-${offsetValue + rows.length - 1}/${total}` : `*/${total}`;
    const answer = shaped(rows, req.headers, 200, { "content-range": range });
    return req.method === "HEAD" ? new Answer(200, undefined, answer.headers) : answer;
  }

  const returning = prefer.has("return=representation");
  const written = async (cte: string): Promise<unknown[]> => {
    const inner: string[] = [];
    const list = selectList(sql, scopes, "", req.table, alias, node, inner);
    const got = await db.query<{ body: unknown[] }>(
      `WITH w AS (${cte}) SELECT coalesce(json_agg(r), '[]'::json) AS body FROM (SELECT ${list} FROM w ${alias}) r`,
      sql.params,
    );
    return got.rows[0]!.body;
  };

  if (req.method === "POST") {
    const rows = Array.isArray(req.body) ? (req.body as Record<string, unknown>[]) : [req.body as Record<string, unknown>];
    if (rows.some((r) => r === null || typeof r !== "object")) {
      throw new Refusal(400, { code: "PGRST102", message: "All object keys must match", details: null, hint: null });
    }
    const given = req.query.get("columns");
    const names = given
      ? splitTop(given).map((c) => c.replace(/^"|"$/g, ""))
      : [...new Set(rows.flatMap((r) => Object.keys(r)))];
    const cols = names.map((n) => {
      sql.column(req.table, n, "x");
      return ident(n);
    });
    const source = sql.param(JSON.stringify(rows));
    let conflict = "";
    const upsert = prefer.has("resolution=merge-duplicates") || prefer.has("resolution=ignore-duplicates");
    if (upsert) {
      const on = req.query.get("on_conflict");
      const keys = on ? splitTop(on) : (catalog.primaryKeys.get(req.table) ?? []);
      keys.forEach((k) => sql.column(req.table, k, "x"));
      const target = keys.map(ident).join(", ");
      conflict = prefer.has("resolution=ignore-duplicates")
        ? ` ON CONFLICT (${target}) DO NOTHING`
        : ` ON CONFLICT (${target}) DO UPDATE SET ${cols.map((c) => `${c} = EXCLUDED.${c}`).join(", ") || `${ident(keys[0]!)} = EXCLUDED.${ident(keys[0]!)}`}`;
    }
    const insert =
      cols.length === 0
        ? `INSERT INTO ${tableSql} DEFAULT VALUES RETURNING *`
        : `INSERT INTO ${tableSql} (${cols.join(", ")}) SELECT ${cols.join(", ")} FROM json_populate_recordset(NULL::${tableSql}, ${source}::json)${conflict} RETURNING *`;
    const out = await written(insert);
    return returning ? shaped(out, req.headers, 201) : new Answer(201, undefined);
  }

  if (req.method === "PATCH" || req.method === "DELETE") {
    const target = sql.alias();
    const inner: string[] = [];
    const where = whereOf(sql, req.table, target, top, inner);
    let cte: string;
    if (req.method === "PATCH") {
      const patch = req.body as Record<string, unknown> | null;
      if (!patch || typeof patch !== "object" || Array.isArray(patch)) {
        throw new Refusal(400, { code: "PGRST102", message: "Empty or invalid json", details: null, hint: null });
      }
      const source = sql.param(JSON.stringify(patch));
      const sets = Object.keys(patch).map((k) => {
        sql.column(req.table, k, target);
        return `${ident(k)} = (json_populate_record(NULL::${tableSql}, ${source}::json)).${ident(k)}`;
      });
      if (sets.length === 0) return returning ? shaped([], req.headers, 200) : new Answer(204, undefined);
      cte = `UPDATE ${tableSql} ${target} SET ${sets.join(", ")}${where} RETURNING ${target}.*`;
    } else {
      cte = `DELETE FROM ${tableSql} ${target}${where} RETURNING ${target}.*`;
    }
    const out = await written(cte);
    return returning ? shaped(out, req.headers, 200) : new Answer(204, undefined);
  }

  throw new Refusal(501, { code: "PGRST000", message: `the stand-in does not speak ${req.method} /rest/v1/${req.table}`, details: null, hint: null });
}

function argumentSql(sql: Sql, type: string, value: unknown): string {
  if (value === null || value === undefined) return `NULL::${type}`;
  if (type === "json" || type === "jsonb") return `${sql.param(JSON.stringify(value))}::${type}`;
  if (type.endsWith("[]")) {
    if (!Array.isArray(value)) return `${sql.param(String(value))}::${type}`;
    return `ARRAY(SELECT json_array_elements_text(${sql.param(JSON.stringify(value))}::json))::${type}`;
  }
  return `${sql.param(typeof value === "object" ? JSON.stringify(value) : String(value))}::${type}`;
}

/** Calls one procedure with named arguments, each cast to the type the procedure declares. */
export async function procedureRequest(db: pg.PoolClient, catalog: Catalog, name: string, args: Record<string, unknown>, headers: RestRequest["headers"]): Promise<Answer> {
  const given = Object.keys(args);
  const proc = catalog.procedures.find((p) => p.name === name && given.every((g) => p.args.some((a) => a.name === g)));
  if (!proc) {
    throw new Refusal(404, {
      code: "PGRST202",
      message: `Could not find the function public.${name}(${given.join(", ")}) in the schema cache`,
      details: null,
      hint: null,
    });
  }
  const sql = new Sql(catalog);
  const call = `public.${ident(name)}(${proc.args
    .filter((a) => a.name in args)
    .map((a) => `${ident(a.name)} := ${argumentSql(sql, a.type, args[a.name])}`)
    .join(", ")})`;
  if (proc.returnType === "void") {
    await db.query(`SELECT ${call}`, sql.params);
    return new Answer(204, undefined);
  }
  if (proc.returnsSet) {
    const got = await db.query<{ body: unknown[] }>(`SELECT coalesce(json_agg(r), '[]'::json) AS body FROM ${call} r`, sql.params);
    return shaped(got.rows[0]!.body, headers, 200);
  }
  const got = await db.query<{ body: unknown }>(`SELECT to_json(${call}) AS body`, sql.params);
  return new Answer(200, got.rows[0]!.body);
}
