/**
 * The stand-in's realtime socket: Phoenix channels with the 2.0.0 serializer
 * (each frame a JSON array [join_ref, ref, topic, event, payload]).
 *
 * Changes: every table trigger writes a row of `realtime.changes` and sends
 * its id with NOTIFY (a notice's payload stops at 8000 bytes, a row does
 * not); one listening connection reads each row and hands it to the channels
 * whose bindings match its table, event and `column=eq.value` filter (a join
 * with any other filter is refused), and
 * whose user may read the row's workspace.
 *
 * Presence: `track` and `untrack` per channel and socket, a `presence_state`
 * after joining and `presence_diff` to everyone on the topic on each change.
 */
import { randomUUID } from "node:crypto";
import type { IncomingMessage, Server } from "node:http";
import type { Duplex } from "node:stream";
import pg from "pg";
import { WebSocket, WebSocketServer } from "ws";
import type { Tokens } from "./http";
import type { RunningPostgres } from "./postgres";

type Frame = [string | null, string | null, string, string, unknown];

interface Binding {
  id: number;
  event: string;
  schema: string;
  table?: string;
  filter?: string;
}

interface Channel {
  topic: string;
  joinRef: string;
  bindings: Binding[];
  presenceKey: string;
  presence: boolean;
  /** This socket's tracked entry on the topic, if any. */
  tracked: { ref: string; meta: Record<string, unknown> } | null;
}

interface Client {
  ws: WebSocket;
  userId: string | null;
  claims: Record<string, unknown>;
  channels: Map<string, Channel>;
}

interface ChangeRow {
  schema_name: string;
  table_name: string;
  type: string;
  record: Record<string, unknown> | null;
  old_record: Record<string, unknown> | null;
  commit_timestamp: Date;
}

/** A change filter the client subscribes with: `column=eq.value`, the only operator the page uses. */
const FILTER = /^([A-Za-z_][A-Za-z0-9_]*)=eq\.(.*)$/;

/** Whether the binding's filter holds for the row; no filter holds for every row. */
function filterHolds(filter: string | undefined, row: Record<string, unknown>): boolean {
  if (!filter) return true;
  const m = FILTER.exec(filter)!;
  const value = row[m[1]!];
  return (value == null ? "null" : String(value)) === m[2];
}

export class RealtimeService {
  private readonly wss = new WebSocketServer({ noServer: true });
  private readonly clients = new Set<Client>();
  private listener: pg.Client | null = null;
  private nextBinding = 1;
  // Change ids noticed and not yet handed out; one drain at a time sends them in commit order.
  private readonly noticed: number[] = [];
  private draining: Promise<void> | null = null;
  private nextRef = 1;

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly key: string,
    private readonly postgres: RunningPostgres,
  ) {}

  attach(server: Server): void {
    server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      if (url.pathname !== "/realtime/v1/websocket" || url.searchParams.get("apikey") !== this.key) {
        socket.end("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.connected(ws));
    });
  }

  async start(): Promise<void> {
    this.listener = new pg.Client({ host: this.postgres.socketDir, port: this.postgres.port, user: this.postgres.user, database: this.postgres.database });
    this.listener.on("error", () => {});
    await this.listener.connect();
    this.listener.on("notification", (n) => {
      if (n.channel !== "varnoke_changes" || !n.payload) return;
      this.noticed.push(Number(n.payload));
      this.draining ??= this.drain().finally(() => (this.draining = null));
    });
    await this.listener.query("listen varnoke_changes");
  }

  async stop(): Promise<void> {
    for (const c of this.clients) c.ws.terminate();
    this.clients.clear();
    await new Promise<void>((resolve) => this.wss.close(() => resolve()));
    await this.listener?.end().catch(() => {});
  }

  dropAll(): void {
    for (const c of [...this.clients]) c.ws.terminate();
  }

  socketCount(): number {
    return this.clients.size;
  }

  private send(client: Client, frame: Frame): void {
    if (client.ws.readyState === WebSocket.OPEN) client.ws.send(JSON.stringify(frame));
  }

  private reply(client: Client, frame: Frame, status: "ok" | "error", response: unknown): void {
    this.send(client, [frame[0], frame[1], frame[2], "phx_reply", { status, response }]);
  }

  private connected(ws: WebSocket): void {
    const client: Client = { ws, userId: null, claims: { role: "anon" }, channels: new Map() };
    this.clients.add(client);
    ws.on("message", (data, binary) => {
      if (binary) return;
      let frame: Frame;
      try {
        frame = JSON.parse(String(data)) as Frame;
        if (!Array.isArray(frame) || frame.length !== 5) return;
      } catch {
        return;
      }
      this.received(client, frame);
    });
    ws.on("close", () => {
      this.clients.delete(client);
      for (const channel of client.channels.values()) this.untrack(client, channel);
    });
  }

  /** Takes the caller from an access token; a token that is not ours (or expired) is refused. */
  private authorise(client: Client, token: unknown): boolean {
    if (typeof token !== "string" || token === this.key) return true;
    const claims = this.tokens.verify(token);
    if (!claims) return false;
    client.claims = claims;
    client.userId = typeof claims.sub === "string" ? claims.sub : null;
    return true;
  }

  private received(client: Client, frame: Frame): void {
    const [, , topic, event, payload] = frame;
    const body = (payload ?? {}) as Record<string, unknown>;
    if (topic === "phoenix" && event === "heartbeat") return this.reply(client, frame, "ok", {});
    if (event === "phx_join") return this.join(client, frame, body);
    const channel = client.channels.get(topic);
    if (event === "access_token") {
      if (!this.authorise(client, body.access_token)) this.reply(client, frame, "error", { reason: "Invalid token" });
      return;
    }
    if (event === "phx_leave") {
      if (channel) {
        this.untrack(client, channel);
        client.channels.delete(topic);
      }
      this.reply(client, frame, "ok", {});
      this.send(client, [frame[0], null, topic, "phx_close", {}]);
      return;
    }
    if (event === "presence" && channel) {
      if (body.event === "track") this.track(client, channel, (body.payload ?? {}) as Record<string, unknown>);
      else if (body.event === "untrack") this.untrack(client, channel);
      return this.reply(client, frame, "ok", {});
    }
    this.reply(client, frame, "error", { reason: `the stand-in does not speak the event "${event}" on ${topic}` });
  }

  private join(client: Client, frame: Frame, body: Record<string, unknown>): void {
    const [joinRef, , topic] = frame;
    if (!this.authorise(client, body.access_token)) {
      return this.reply(client, frame, "error", { reason: "Invalid JWT" });
    }
    const config = (body.config ?? {}) as {
      presence?: { key?: string; enabled?: boolean };
      postgres_changes?: { event: string; schema: string; table?: string; filter?: string }[];
    };
    const unspoken = (config.postgres_changes ?? []).find((b) => b.filter && !FILTER.test(b.filter));
    if (unspoken) {
      return this.reply(client, frame, "error", { reason: `the stand-in does not speak the change filter "${unspoken.filter}"` });
    }
    const old = client.channels.get(topic);
    if (old) this.untrack(client, old);
    const bindings = (config.postgres_changes ?? []).map((b) => ({ ...b, id: this.nextBinding++ }));
    const channel: Channel = {
      topic,
      joinRef: joinRef ?? "",
      bindings,
      presenceKey: config.presence?.key || randomUUID(),
      presence: config.presence?.enabled === true,
      tracked: null,
    };
    client.channels.set(topic, channel);
    this.reply(client, frame, "ok", {
      postgres_changes: bindings.map((b) => ({ id: b.id, event: b.event, schema: b.schema, table: b.table, filter: b.filter })),
    });
    if (channel.presence) this.send(client, [joinRef, null, topic, "presence_state", this.presenceState(topic)]);
  }

  private presenceState(topic: string): Record<string, { metas: Record<string, unknown>[] }> {
    const state: Record<string, { metas: Record<string, unknown>[] }> = {};
    for (const c of this.clients) {
      const ch = c.channels.get(topic);
      if (!ch?.tracked) continue;
      (state[ch.presenceKey] ??= { metas: [] }).metas.push({ ...ch.tracked.meta, phx_ref: ch.tracked.ref });
    }
    return state;
  }

  private diff(topic: string, joins: Record<string, unknown>, leaves: Record<string, unknown>): void {
    for (const c of this.clients) {
      const ch = c.channels.get(topic);
      if (ch?.presence) this.send(c, [null, null, topic, "presence_diff", { joins, leaves }]);
    }
  }

  private track(client: Client, channel: Channel, meta: Record<string, unknown>): void {
    const previous = channel.tracked;
    channel.tracked = { ref: String(this.nextRef++), meta };
    const key = channel.presenceKey;
    this.diff(
      channel.topic,
      { [key]: { metas: [{ ...meta, phx_ref: channel.tracked.ref, ...(previous ? { phx_ref_prev: previous.ref } : {}) }] } },
      previous ? { [key]: { metas: [{ ...previous.meta, phx_ref: previous.ref }] } } : {},
    );
  }

  private untrack(client: Client, channel: Channel): void {
    const previous = channel.tracked;
    if (!previous) return;
    channel.tracked = null;
    this.diff(channel.topic, {}, { [channel.presenceKey]: { metas: [{ ...previous.meta, phx_ref: previous.ref }] } });
  }

  /** May this socket's user read rows of the workspace? */
  private async mayRead(client: Client, orgId: unknown): Promise<boolean> {
    if (orgId == null) return true;
    if (!client.userId) return false;
    const got = await this.pool.query<{ ok: boolean }>(
      "select exists (select 1 from public.org_members where org_id::text = $1 and user_id = $2 and not suspended) as ok",
      [String(orgId), client.userId],
    );
    return got.rows[0]!.ok;
  }

  /** Hands out every noticed change, those noticed together read in one query, in the order they were made. */
  private async drain(): Promise<void> {
    while (this.noticed.length > 0) {
      const ids = this.noticed.splice(0);
      try {
        const got = await this.pool.query<ChangeRow>("select * from realtime.changes where id = any($1::bigint[]) order by id", [ids]);
        const allowed = new Map<string, Promise<boolean>>();
        for (const change of got.rows) await this.deliver(change, allowed);
      } catch {
        // A change that cannot be read is not handed out, as a lost notice would not be.
      }
    }
  }

  /** `allowed` keeps the membership answers of one drain, by user and workspace. */
  private async deliver(change: ChangeRow, allowed: Map<string, Promise<boolean>>): Promise<void> {
    const row = change.record ?? change.old_record ?? {};
    for (const client of [...this.clients]) {
      for (const channel of client.channels.values()) {
        const ids = channel.bindings
          .filter(
            (b) =>
              (b.schema === "*" || b.schema === change.schema_name) &&
              (!b.table || b.table === "*" || b.table === change.table_name) &&
              (b.event === "*" || b.event.toUpperCase() === change.type) &&
              filterHolds(b.filter, row),
          )
          .map((b) => b.id);
        if (ids.length === 0) continue;
        const key = `${client.userId ?? ""}|${String(row.org_id)}`;
        if (!allowed.has(key)) allowed.set(key, this.mayRead(client, row.org_id));
        if (!(await allowed.get(key))) continue;
        this.send(client, [
          null,
          null,
          channel.topic,
          "postgres_changes",
          {
            ids,
            data: {
              schema: change.schema_name,
              table: change.table_name,
              commit_timestamp: change.commit_timestamp.toISOString(),
              type: change.type,
              columns: [],
              record: change.record,
              old_record: change.old_record,
              errors: null,
            },
          },
        ]);
      }
    }
  }
}
