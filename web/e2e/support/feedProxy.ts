/**
 * A loopback stand-in of the two calls of the workspace service that the
 * signed-out calendar makes: the feed proxy (`icsproxy`), answering each
 * POSTed link as the test says and remembering the links it was asked for,
 * and the insert into the table `waitlist`. HTTPS with a certificate of the
 * test authority.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeServerCertificate } from "../../test/mailServers";

export interface FeedAnswer {
  status: number;
  body: string;
  type?: string;
}

export interface FeedProxy {
  /** The service address to put in the page's runtime settings. */
  base: string;
  /** Links asked for, in order. */
  links: string[];
  /** How the next requests are answered; a promise holds the answer until it settles. */
  answer: (link: string) => FeedAnswer | Promise<FeedAnswer>;
  /** Rows inserted into `waitlist`; an address twice is refused as PostgreSQL does (23505). */
  waitlist: Record<string, unknown>[];
  stop(): Promise<void>;
}

export async function startFeedProxy(): Promise<FeedProxy> {
  const dir = mkdtempSync(join(tmpdir(), "varnoke-feedproxy-"));
  const { cert, key } = makeServerCertificate(dir, "ca");
  const proxy: FeedProxy = { base: "", links: [], answer: () => ({ status: 404, body: "" }), waitlist: [], stop: async () => {} };
  const reply = (res: ServerResponse, a: FeedAnswer) => {
    res.writeHead(a.status, { "Content-Type": a.type ?? "text/calendar; charset=utf-8", "Access-Control-Allow-Origin": "*" });
    res.end(a.body);
  };
  const server: Server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*", "Access-Control-Allow-Methods": "POST" });
      return res.end();
    }
    if (req.method === "POST" && req.url?.startsWith("/rest/v1/waitlist")) return insertWaitlist(req, res);
    if (req.method !== "POST" || req.url !== "/functions/v1/icsproxy") return reply(res, { status: 404, body: "", type: "text/plain" });
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (body += chunk));
    req.on("end", () => {
      proxy.links.push(body);
      void Promise.resolve(proxy.answer(body)).then((a) => reply(res, a));
    });
  });
  const insertWaitlist = (req: import("node:http").IncomingMessage, res: ServerResponse) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (body += chunk));
    req.on("end", () => {
      const parsed = JSON.parse(body) as Record<string, unknown> | Record<string, unknown>[];
      const rows = Array.isArray(parsed) ? parsed : [parsed];
      const json = { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" };
      if (rows.some((r) => proxy.waitlist.some((w) => w.email === r.email))) {
        res.writeHead(409, json);
        return res.end(JSON.stringify({ code: "23505", message: "duplicate key value violates unique constraint", details: null, hint: null }));
      }
      proxy.waitlist.push(...rows);
      res.writeHead(201, json);
      res.end();
    });
  };
  const open = new Set<Socket>();
  server.on("secureConnection", (s: Socket) => {
    open.add(s);
    s.on("close", () => open.delete(s));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  proxy.base = `https://127.0.0.1:${(server.address() as { port: number }).port}`;
  proxy.stop = async () => {
    for (const s of open) s.destroy();
    await new Promise((r) => server.close(r));
    rmSync(dir, { recursive: true, force: true });
  };
  return proxy;
}

/** A small calendar of all-day events. */
export function calendarText(uid: string, summary: string, date: string): string {
  return ["BEGIN:VCALENDAR", "VERSION:2.0", "BEGIN:VEVENT", `UID:${uid}`, `DTSTART;VALUE=DATE:${date}`, `SUMMARY:${summary}`, "END:VEVENT", "END:VCALENDAR", ""].join("\r\n");
}
