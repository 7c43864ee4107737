/**
 * A loopback stand-in of the workspace service's feed proxy (`icsproxy`):
 * HTTPS with a certificate of the test authority, answering each POSTed link
 * as the test says, and remembering the links it was asked for.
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
  stop(): Promise<void>;
}

export async function startFeedProxy(): Promise<FeedProxy> {
  const dir = mkdtempSync(join(tmpdir(), "varnoke-feedproxy-"));
  const { cert, key } = makeServerCertificate(dir, "ca");
  const proxy: FeedProxy = { base: "", links: [], answer: () => ({ status: 404, body: "" }), stop: async () => {} };
  const reply = (res: ServerResponse, a: FeedAnswer) => {
    res.writeHead(a.status, { "Content-Type": a.type ?? "text/calendar; charset=utf-8", "Access-Control-Allow-Origin": "*" });
    res.end(a.body);
  };
  const server: Server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "content-type", "Access-Control-Allow-Methods": "POST" });
      return res.end();
    }
    if (req.method !== "POST" || req.url !== "/functions/v1/icsproxy") return reply(res, { status: 404, body: "", type: "text/plain" });
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (body += chunk));
    req.on("end", () => {
      proxy.links.push(body);
      void Promise.resolve(proxy.answer(body)).then((a) => reply(res, a));
    });
  });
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
