/**
 * A loopback HTTPS stand-in of the two calendar APIs the deadline push
 * writes to (Google Calendar v3 under /calendar/v3, Microsoft Graph v1.0
 * under /v1.0) and of their token endpoint (/oauth/token), with a
 * certificate from the test CA that the test host's socket bridge trusts.
 * It keeps calendars and events in memory, checks the bearer token, records
 * every request and can be told to fail the next matching ones.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeServerCertificate } from "./mailServers";

export interface Recorded {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage["headers"];
  body: unknown;
}

interface Canned {
  method: string;
  path: RegExp;
  status: number;
  body: unknown;
  headers?: Record<string, string>;
}

type Stored = Record<string, unknown> & { id: string };

export interface CalendarStandIn {
  base: string;
  /** Everything asked of the APIs (the token endpoint aside), in order. */
  requests: Recorded[];
  /** The token endpoint's forms, in order. */
  tokenForms: URLSearchParams[];
  calendars: Map<string, { meta: Stored; events: Map<string, Stored> }>;
  /** Events per page of a list, whatever the request asks. */
  pageSize: number;
  /** Answers the next request of that method whose path matches with the canned answer instead. */
  failNext(method: string, path: RegExp, status: number, body?: unknown, headers?: Record<string, string>): void;
  /** Makes every token handed out so far refused. */
  revokeTokens(): void;
  /** Adds an event as if someone had made it in the calendar. */
  putEvent(calendarId: string, event: Omit<Stored, "id"> & { id?: string }): string;
  writes(): Recorded[];
  close(): Promise<void>;
}

function send(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
  const text = body === undefined || status === 204 ? "" : JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(text);
}

const GRAPH_FRACTION = ".0000000";

export async function startCalendarStandIn(): Promise<CalendarStandIn> {
  const certDir = mkdtempSync(join(tmpdir(), "varnoke-calendars-"));
  const { cert, key } = makeServerCertificate(certDir, "ca");
  const valid = new Set<string>();
  let tokenCount = 0;
  let idCount = 0;
  const canned: Canned[] = [];
  const newId = (prefix: string) => `${prefix}${++idCount}`;

  const self: CalendarStandIn = {
    base: "",
    requests: [],
    tokenForms: [],
    calendars: new Map(),
    pageSize: 250,
    failNext: (method, path, status, body, headers) => void canned.push({ method, path, status, body, headers }),
    revokeTokens: () => valid.clear(),
    putEvent(calendarId, event) {
      const id = event.id ?? newId("ev");
      self.calendars.get(calendarId)!.events.set(id, { ...event, id });
      return id;
    },
    writes: () => self.requests.filter((r) => r.method !== "GET"),
    close: async () => {
      await new Promise<void>((r) => server.close(() => r()));
      rmSync(certDir, { recursive: true, force: true });
    },
  };

  const google = (r: Recorded, res: ServerResponse, rest: string[]) => {
    const [, calendarId, kind, eventId] = rest; // calendars/{id}/events/{event}
    if (rest[0] !== "calendars") return send(res, 501, { error: { message: `not spoken: ${r.method} ${r.path}` } });
    if (!calendarId) {
      if (r.method !== "POST") return send(res, 405, {});
      const id = newId("gcal");
      self.calendars.set(id, { meta: { ...(r.body as object), id }, events: new Map() });
      return send(res, 200, { ...(r.body as object), id });
    }
    const cal = self.calendars.get(calendarId);
    if (!cal) return send(res, 404, { error: { code: 404, message: "Not Found" } });
    if (!kind) return send(res, 200, cal.meta);
    if (!eventId && r.method === "GET") {
      const [name, value] = (r.query.get("privateExtendedProperty") ?? "").split("=");
      const all = [...cal.events.values()].filter(
        (e) => (e.extendedProperties as { private?: Record<string, string> } | undefined)?.private?.[name!] === value,
      );
      const from = Number(r.query.get("pageToken") ?? 0);
      const items = all.slice(from, from + self.pageSize);
      const next = from + self.pageSize < all.length ? String(from + self.pageSize) : undefined;
      return send(res, 200, { items, ...(next ? { nextPageToken: next } : {}) });
    }
    if (!eventId && r.method === "POST") {
      const id = newId("gev");
      cal.events.set(id, { ...(r.body as object), id });
      return send(res, 200, cal.events.get(id));
    }
    const event = cal.events.get(eventId ?? "");
    if (!event) return send(res, 404, { error: { message: "Not Found" } });
    if (r.method === "PATCH") {
      cal.events.set(event.id, { ...event, ...(r.body as object), id: event.id });
      return send(res, 200, cal.events.get(event.id));
    }
    if (r.method === "DELETE") {
      cal.events.delete(event.id);
      return send(res, 204, undefined);
    }
    return send(res, 405, {});
  };

  /** An event as Graph reads it back: times with seven fraction digits, the body as HTML unless text was asked for. */
  const graphView = (e: Stored, prefer: string) => {
    const time = (t: unknown) => {
      const v = t as { dateTime: string; timeZone: string } | undefined;
      return v ? { ...v, dateTime: v.dateTime + GRAPH_FRACTION } : v;
    };
    const body = e.body as { content?: string } | undefined;
    const content = body?.content ?? "";
    return {
      ...e,
      start: time(e.start),
      end: time(e.end),
      body: prefer.includes('outlook.body-content-type="text"')
        ? { contentType: "text", content: `${content.replace(/\n/g, "\r\n")}\r\n` }
        : { contentType: "html", content: `<html><body>${content}</body></html>` },
    };
  };

  const graph = (r: Recorded, res: ServerResponse, rest: string[]) => {
    const prefer = String(r.headers.prefer ?? "");
    if (rest[0] !== "me") return send(res, 501, { error: { message: `not spoken: ${r.method} ${r.path}` } });
    if (rest[1] === "events") {
      const hit = [...self.calendars.values()].find((c) => c.events.has(rest[2] ?? ""));
      if (!hit) return send(res, 404, { error: { code: "ErrorItemNotFound", message: "The specified object was not found in the store." } });
      const event = hit.events.get(rest[2]!)!;
      if (r.method === "PATCH") {
        hit.events.set(event.id, { ...event, ...(r.body as object), id: event.id });
        return send(res, 200, hit.events.get(event.id));
      }
      if (r.method === "DELETE") {
        hit.events.delete(event.id);
        return send(res, 204, undefined);
      }
      return send(res, 405, {});
    }
    const [, , calendarId, kind] = rest; // me/calendars/{id}/events
    if (!calendarId) {
      if (r.method !== "POST") return send(res, 405, {});
      const id = newId("mcal");
      self.calendars.set(id, { meta: { ...(r.body as object), id }, events: new Map() });
      return send(res, 201, { ...(r.body as object), id });
    }
    const cal = self.calendars.get(calendarId);
    if (!cal) return send(res, 404, { error: { code: "ErrorItemNotFound", message: "The specified object was not found in the store." } });
    if (!kind) return send(res, 200, cal.meta);
    if (r.method === "POST") {
      const id = newId("mev");
      cal.events.set(id, { ...(r.body as object), id });
      return send(res, 201, cal.events.get(id));
    }
    const all = [...cal.events.values()];
    const skip = Number(r.query.get("$skip") ?? 0);
    const next = new URL(`${self.base}/v1.0/me/calendars/${calendarId}/events`);
    for (const [k, v] of r.query) if (k !== "$skip") next.searchParams.set(k, v);
    next.searchParams.set("$skip", String(skip + self.pageSize));
    return send(res, 200, {
      value: all.slice(skip, skip + self.pageSize).map((e) => graphView(e, prefer)),
      ...(skip + self.pageSize < all.length ? { "@odata.nextLink": next.toString() } : {}),
    });
  };

  const server: Server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    let text = "";
    req.on("data", (c: Buffer) => (text += c.toString()));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "https://stand-in");
      if (url.pathname === "/oauth/token") {
        const form = new URLSearchParams(text);
        self.tokenForms.push(form);
        const token = `tok-${++tokenCount}`;
        valid.add(token);
        return send(res, 200, { access_token: token, token_type: "Bearer", expires_in: 3600 });
      }
      let body: unknown = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      const r: Recorded = { method: req.method ?? "GET", path: url.pathname, query: url.searchParams, headers: req.headers, body };
      self.requests.push(r);
      const c = canned.findIndex((x) => x.method === r.method && x.path.test(r.path));
      if (c >= 0) {
        const [hit] = canned.splice(c, 1);
        return send(res, hit!.status, hit!.body, hit!.headers);
      }
      const token = /^Bearer (.+)$/.exec(String(req.headers.authorization ?? ""))?.[1];
      if (!token || !valid.has(token)) return send(res, 401, { error: { code: 401, message: "Invalid Credentials" } });
      const parts = url.pathname.split("/").filter(Boolean).map(decodeURIComponent);
      if (parts[0] === "calendar" && parts[1] === "v3") return google(r, res, parts.slice(2));
      if (parts[0] === "v1.0") return graph(r, res, parts.slice(1));
      return send(res, 501, { error: { message: `not spoken: ${r.method} ${r.path}` } });
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  self.base = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return self;
}
