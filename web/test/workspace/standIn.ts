/**
 * A loopback stand-in of the workspace service for tests, over a real
 * PostgreSQL 15 (test/workspace/postgres.ts) with the tables and procedures of
 * test/workspace/schema.sql and test/workspace/procedures.sql. It speaks what the page's client sends:
 *
 * - `/auth/v1`: `POST /token?grant_type=password`, `POST /token?grant_type=refresh_token`
 *   (rotating: a used refresh token is refused and ends its session), `POST /otp`
 *   (the code is kept in `sentCodes` instead of being mailed; one per address a
 *   minute), `POST /verify` (type `email`), `GET /user`, `POST /logout` (scopes
 *   global, local, others).
 * - `/rest/v1/<table>`: GET, HEAD, POST (insert and upsert), PATCH, DELETE with
 *   the query subset described in test/workspace/rest.ts; `POST /rest/v1/rpc/<name>`
 *   calls the SQL function of that name as the caller. Errors carry the
 *   SQLSTATE as `code` (409 for 23505 and 23503).
 * - `/storage/v1`: `POST|PUT /object/<bucket>/<path>` (raw or multipart),
 *   `DELETE /object/<bucket>` with `prefixes`, `POST /object/sign/<bucket>/<path>`,
 *   `GET /object/sign/<bucket>/<path>?token=`, `GET /object/authenticated/<bucket>/<path>`;
 *   files in a temporary folder, the records in `storage.objects`.
 * - `/functions/v1/<name>`: `ics?t=<token>` (the private deadline feed) and `caldav`
 *   (`connect` with a one-time token from `begin_caldav_connect`), test/workspace/functions.ts,
 *   and the handlers a test registers (`functions` option, e.g. `icsproxy`); any other
 *   name (`dav`, `drive` among them) answers 501.
 * - `/realtime/v1/websocket` (Phoenix channels, serializer 2.0.0): join and leave,
 *   heartbeat, access tokens, postgres changes from the tables' triggers (each
 *   change is a row of `realtime.changes` named by a LISTEN/NOTIFY notice),
 *   presence (track, untrack, state and diffs).
 * - CORS preflights for every path.
 *
 * Anything else answers 501 with a message naming the request.
 */
import { randomBytes } from "node:crypto";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pg from "pg";
import { WebSocket } from "ws";
import type { AuthStorage } from "../../src/lib/workspace/authStorage";
import { createWorkspaceClient, type WorkspaceClient } from "../../src/lib/workspace/client";
import { AuthService, type SentCode } from "./auth";
import { builtinFunctions } from "./functions";
import { asCaller, databaseRefusal, readCatalog, type Catalog } from "./db";
import { Answer, callerOf, jsonOf, readBody, Refusal, send, Tokens, type Caller } from "./http";
import { startPostgres, type RunningPostgres } from "./postgres";
import { procedureRequest, tableRequest } from "./rest";
import { StorageService } from "./storage";
import { RealtimeService } from "./realtime";

/** The publishable key of the test build (tools/runtimeConfig.ts), the stand-in's default. */
export const STAND_IN_KEY = "sb_publishable_testbuildkeytestbuildkeytestbui";
/** The port of the test build's workspace address, http://127.0.0.1:54321. */
export const TEST_BUILD_PORT = 54321;

/** An edge function of a test: the request as the stand-in read it, and who called. */
export type EdgeFunction = (request: {
  method: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: Buffer;
  caller: Caller;
}) => Promise<Answer> | Answer;

export interface StandInOptions {
  /** 0 (a free port) unless given; browser tests use TEST_BUILD_PORT. */
  port?: number;
  key?: string;
  accessTokenSeconds?: number;
  codeIntervalSeconds?: number;
  /** More SQL run after the schema (tables, procedures or rows of a test). */
  sql?: string;
  functions?: Record<string, EdgeFunction>;
}

export interface NewUser {
  email: string;
  password?: string;
  fullName?: string;
}

export interface WorkspaceStandIn {
  url: string;
  key: string;
  port: number;
  /** A superuser pool on the database (bypasses the row rules): for arranging and checking rows. */
  db: pg.Pool;
  /** Codes sent so far, oldest first. */
  sentCodes: SentCode[];
  /** The last code sent to the address. */
  codeFor(email: string): string | null;
  /** Makes a user with a profile; gives its id. */
  addUser(user: NewUser): Promise<string>;
  /** Makes a workspace with the given members (the first its owner); gives its id. */
  addWorkspace(name: string, memberIds: string[]): Promise<string>;
  /** Makes a space with one list and its three statuses ("To do", "In progress", "Done"). */
  addList(orgId: string, name?: string): Promise<{ spaceId: string; listId: string; statusIds: string[] }>;
  /** The bytes of a stored object, or null. */
  storedObject(bucket: string, path: string): Buffer | null;
  /** Closes every realtime socket at once, as a dropped network would. */
  dropSockets(): void;
  /** Realtime sockets open now. */
  socketCount(): number;
  /**
   * An outage of the service's HTTP side until called with null: a status
   * answers every request but preflights with that status, "down" closes
   * each connection without an answer, as a stopped service would.
   */
  outage(mode: number | "down" | null): void;
  stop(): Promise<void>;
}

const CORS: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
  "access-control-allow-headers":
    // x-varnoke-token: browser tests add the test host's token to every request of the page.
    "authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, range, range-unit, x-client-info, x-upsert, x-supabase-api-version, cache-control, x-metadata, x-varnoke-token",
  "access-control-expose-headers": "content-range, content-location, x-supabase-api-version",
  "access-control-max-age": "600",
};

const ANON: Caller = { role: "anon", claims: { role: "anon" }, userId: null };

const notSpoken = (method: string, path: string) =>
  new Refusal(501, { code: "PGRST000", message: `the stand-in does not speak ${method} ${path}`, details: null, hint: null });

/** A client of the page's own kind on the stand-in, its sign-in kept in memory unless a storage is given. */
export function standInClient(standIn: Pick<WorkspaceStandIn, "url" | "key">, storage: AuthStorage = memoryStorage()): WorkspaceClient {
  return createWorkspaceClient({ supabaseUrl: standIn.url, supabaseAnonKey: standIn.key }, { storage, webSocket: WebSocket });
}

/** A client signed in with the password. */
export async function signedInClient(standIn: Pick<WorkspaceStandIn, "url" | "key">, email: string, password: string): Promise<WorkspaceClient> {
  const client = standInClient(standIn);
  const { error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw error;
  return client;
}

function memoryStorage(): AuthStorage {
  const m = new Map<string, string>();
  return {
    getItem: async (k) => m.get(k) ?? null,
    setItem: async (k, v) => void m.set(k, v),
    removeItem: async (k) => void m.delete(k),
  };
}

export async function startWorkspaceStandIn(options: StandInOptions = {}): Promise<WorkspaceStandIn> {
  const key = options.key ?? STAND_IN_KEY;
  const postgres: RunningPostgres = await startPostgres();
  const files = mkdtempSync(join(tmpdir(), "varnoke-storage-"));
  const pool = new pg.Pool({ host: postgres.socketDir, port: postgres.port, user: postgres.user, database: postgres.database, max: 40 });
  // Idle connections end with an error when the server stops; nothing waits on them then.
  pool.on("error", () => {});
  let server: Server | null = null;
  let realtime: RealtimeService | null = null;
  const stop = async () => {
    await realtime?.stop();
    if (server) {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server!.close(() => resolve()));
    }
    await pool.end().catch(() => {});
    await postgres.stop();
    rmSync(files, { recursive: true, force: true });
  };
  try {
    await pool.query(readFileSync(join(import.meta.dirname, "schema.sql"), "utf8"));
    await pool.query(readFileSync(join(import.meta.dirname, "procedures.sql"), "utf8"));
    if (options.sql) await pool.query(options.sql);
    const catalog: Catalog = await readCatalog(pool);
    const tokens = new Tokens(randomBytes(32));
    const auth = new AuthService(pool, tokens, {
      accessTokenSeconds: options.accessTokenSeconds ?? 3600,
      codeIntervalSeconds: options.codeIntervalSeconds ?? 60,
    });
    const storage = new StorageService(pool, tokens, files);
    const functions = { ...builtinFunctions(pool), ...options.functions };

    const route = async (req: IncomingMessage, url: URL): Promise<Answer> => {
      const path = url.pathname;
      const method = req.method ?? "GET";
      if (path.startsWith("/auth/v1/")) {
        callerOf({ ...req.headers, authorization: undefined }, url.searchParams, key, tokens);
        return auth.handle(method, path.slice("/auth/v1".length), url.searchParams, req.headers, jsonOf(await readBody(req)));
      }
      if (path.startsWith("/storage/v1/object/sign/") && method === "GET") {
        return storage.signedDownload(decodeURIComponent(path.slice("/storage/v1/object/sign/".length)), url.searchParams.get("token") ?? "");
      }
      // The feed is read by calendar apps, which send no key.
      if (path.startsWith("/functions/v1/ics") && method === "GET") {
        return functions.ics!({ method, query: url.searchParams, headers: req.headers, body: Buffer.alloc(0), caller: ANON });
      }
      const caller = callerOf(req.headers, url.searchParams, key, tokens);
      if (path.startsWith("/rest/v1/rpc/") && (method === "POST" || method === "GET")) {
        const name = path.slice("/rest/v1/rpc/".length);
        const args =
          method === "POST"
            ? ((jsonOf(await readBody(req)) ?? {}) as Record<string, unknown>)
            : Object.fromEntries(url.searchParams);
        return asCaller(pool, caller, (db) => procedureRequest(db, catalog, name, args, req.headers)).catch((e) => {
          throw databaseRefusal(e, caller);
        });
      }
      if (path.startsWith("/rest/v1/")) {
        const table = path.slice("/rest/v1/".length);
        const body = method === "GET" || method === "HEAD" ? undefined : jsonOf(await readBody(req));
        return asCaller(pool, caller, (db) =>
          tableRequest(db, catalog, { method, table, query: url.searchParams, headers: req.headers, body }),
        ).catch((e) => {
          throw databaseRefusal(e, caller);
        });
      }
      if (path.startsWith("/storage/v1/")) return storage.handle(method, path.slice("/storage/v1".length), req, caller);
      if (path.startsWith("/functions/v1/")) {
        const name = path.slice("/functions/v1/".length).split("/")[0]!;
        const fn = functions[name];
        if (!fn) throw notSpoken(method, path);
        return fn({ method, query: url.searchParams, headers: req.headers, body: await readBody(req), caller });
      }
      throw notSpoken(method, path);
    };

    let outage: number | "down" | null = null;
    const handler = (req: IncomingMessage, res: ServerResponse) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (outage === "down") {
        req.socket.destroy();
        return;
      }
      if (outage !== null && req.method !== "OPTIONS") {
        send(res, new Answer(outage, { code: "PGRST000", message: "the service is unavailable", details: null, hint: null }, CORS));
        return;
      }
      if (req.method === "OPTIONS") {
        // Whatever headers the client's libraries add, the preflight allows.
        const asked = req.headers["access-control-request-headers"];
        res.writeHead(204, asked ? { ...CORS, "access-control-allow-headers": String(asked) } : CORS);
        res.end();
        return;
      }
      route(req, url).then(
        (answer) => send(res, new Answer(answer.status, answer.body, { ...CORS, ...answer.headers })),
        (e: unknown) => {
          if (e instanceof Refusal) send(res, new Answer(e.status, e.body, CORS));
          else send(res, new Answer(500, { code: "XX000", message: e instanceof Error ? e.message : String(e), details: null, hint: null }, CORS));
        },
      );
    };

    server = createServer(handler);
    realtime = new RealtimeService(pool, tokens, key, postgres);
    realtime.attach(server);
    await realtime.start();
    await new Promise<void>((resolve, reject) => {
      server!.once("error", reject);
      server!.listen(options.port ?? 0, "127.0.0.1", () => resolve());
    });
    const port = (server.address() as AddressInfo).port;

    return {
      url: `http://127.0.0.1:${port}`,
      key,
      port,
      db: pool,
      sentCodes: auth.sent,
      codeFor: (email) => [...auth.sent].reverse().find((s) => s.email === email.trim().toLowerCase())?.code ?? null,
      async addUser(user) {
        const got = await pool.query<{ id: string }>(
          "insert into auth.users (email, password_hash) values (lower($1), case when $2::text is null then null else crypt($2, gen_salt('bf', 4)) end) returning id",
          [user.email, user.password ?? null],
        );
        const id = got.rows[0]!.id;
        const name = user.fullName ?? user.email.split("@")[0]!;
        const initials = name.split(/\s+/).map((w) => w[0] ?? "").join("").slice(0, 2).toUpperCase();
        await pool.query("insert into public.profiles (id, full_name, email, initials, color) values ($1, $2, lower($3), $4, '#1f7fb8')", [
          id,
          name,
          user.email,
          initials,
        ]);
        return id;
      },
      async addWorkspace(name, memberIds) {
        const got = await pool.query<{ id: string }>("insert into public.organizations (name) values ($1) returning id", [name]);
        const id = got.rows[0]!.id;
        for (const [i, user] of memberIds.entries()) {
          await pool.query("insert into public.org_members (org_id, user_id, role, joined_at) values ($1, $2, $3, now() + $4 * interval '1 ms')", [
            id,
            user,
            i === 0 ? "owner" : "member",
            i,
          ]);
        }
        return id;
      },
      async addList(orgId, name = "List") {
        const space = await pool.query<{ id: string }>("insert into public.spaces (org_id, name) values ($1, $2) returning id", [orgId, "Space"]);
        const spaceId = space.rows[0]!.id;
        const list = await pool.query<{ id: string }>("insert into public.lists (org_id, space_id, name) values ($1, $2, $3) returning id", [
          orgId,
          spaceId,
          name,
        ]);
        const listId = list.rows[0]!.id;
        const statuses = await pool.query<{ id: string }>(
          `insert into public.statuses (org_id, list_id, name, color, kind, type, position) values
             ($1, $2, 'To do', '#94a3b8', 'start', 'open', 0), ($1, $2, 'In progress', '#1f7fb8', 'intermediate', 'open', 1),
             ($1, $2, 'Done', '#16a34a', 'end', 'closed', 2) returning id`,
          [orgId, listId],
        );
        return { spaceId, listId, statusIds: statuses.rows.map((r) => r.id) };
      },
      storedObject: (bucket, path) => storage.read(bucket, path),
      dropSockets: () => realtime!.dropAll(),
      socketCount: () => realtime!.socketCount(),
      outage: (mode) => {
        outage = mode;
      },
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}
