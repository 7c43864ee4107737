/** The reader's fixture page in Chromium, and small helpers of the reading tests. */
import { inject } from "vitest";
import { shellGlobalScript, type Browser, type Page } from "./browser";
import type { Fixture } from "./fixtures/kit/build";
import type { ReaderProbe } from "./fixtures/reader/main";

export type Probe = { __reader: ReaderProbe };
const host = () => inject("host");

export async function testEndpoint(kind: string, method: "GET" | "POST" | "DELETE", body?: unknown): Promise<unknown> {
  const response = await fetch(`${host().base}/__test/${kind}`, {
    method,
    headers: { "x-varnoke-token": host().token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return method === "GET" ? response.json() : null;
}

export interface ReaderPage {
  page: Page;
  errors: string[];
  put(raw: string, options?: Parameters<ReaderProbe["put"]>[1]): Promise<number>;
  show(id: number | null): Promise<void>;
  account(fields: Parameters<ReaderProbe["account"]>[0]): Promise<void>;
  /** Shows HTML in the body frame without the sanitiser. */
  body(html: string, blocked?: number, sender?: string | null, autoImages?: boolean): Promise<void>;
  /** What hostile content ran. */
  pwned(): Promise<string[]>;
  calls(): Promise<ReaderProbe["calls"]>;
  close(): Promise<void>;
}

/**
 * Before the bridge script: the global it defines sends connections to the
 * given test names to loopback instead, as a resolver would.
 */
function mapNamesScript(names: Record<string, string>): string {
  return `(() => {
    const names = ${JSON.stringify(names)};
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === "__VARNOKE_SHELL__") {
        Object.defineProperty = define;
        const inner = descriptor.value;
        const invoke = (command, args, options) =>
          inner.invoke(command, command === "net_connect" && args && names[args.host] ? { ...args, host: names[args.host] } : args, options);
        descriptor = { ...descriptor, value: Object.freeze({ ...inner, invoke }) };
      }
      return define.call(this, target, key, descriptor);
    };
  })();`;
}

export interface ReaderOptions {
  viewport?: { width: number; height: number };
  /** Test host names and the address each stands for. */
  names?: Record<string, string>;
}

export async function openReader(b: Browser, f: Fixture, options: ReaderOptions = {}): Promise<ReaderPage> {
  const viewport = options.viewport ?? { width: 900, height: 700 };
  const context = await b.newContext({ viewport, extraHTTPHeaders: { "x-varnoke-token": host().token } });
  if (options.names) await context.addInitScript({ content: mapNamesScript(options.names) });
  await context.addInitScript({ content: shellGlobalScript() });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await f.serve(page, host().base);
  await page.goto(`${host().base}/__fixture/index.html`);
  await page.waitForFunction(() => (window as unknown as Probe).__reader?.ready === true);
  return {
    page,
    errors,
    put: (raw, options) => page.evaluate(([r, o]) => (window as unknown as Probe).__reader.put(r, o), [raw, options] as const),
    show: (id) => page.evaluate((i) => (window as unknown as Probe).__reader.show(i), id),
    body: (html, blocked, sender, autoImages) =>
      page.evaluate(([h, b, s, a]) => (window as unknown as Probe).__reader.body(h, b, s, a), [html, blocked, sender, autoImages] as const),
    pwned: () => page.evaluate(() => (window as unknown as { __pwned: string[] }).__pwned),
    account: (fields) => page.evaluate((f) => (window as unknown as Probe).__reader.account(f), fields),
    calls: () => page.evaluate(() => (window as unknown as Probe).__reader.calls),
    close: () => context.close(),
  };
}

/** A message as the wire carries it: header lines, a blank line, the body. */
export function message(headers: Record<string, string>, body: string): string {
  const lines = Object.entries({ Date: "Tue, 02 Jun 2026 09:30:00 +0000", "Message-ID": `<${Math.random().toString(36).slice(2)}@example.com>`, ...headers });
  return `${lines.map(([k, v]) => `${k}: ${v}`).join("\r\n")}\r\n\r\n${body.replace(/\r?\n/g, "\r\n")}`;
}


/** A loopback web server that logs every connection it accepts; `answer` serves its requests. */
export interface WatchedServer {
  port: number;
  /** Connections accepted so far. */
  connections: number;
  /** The most connections open at one time. */
  mostAtOnce: number;
  /** Request paths in order of arrival. */
  paths: string[];
  answer: (path: string, res: import("node:http").ServerResponse) => void;
  stop(): Promise<void>;
}

/** Starts a plain HTTP server, or an HTTPS one with a certificate for 127.0.0.1 (self-signed or from the test authority). */
export async function watchedServer(kind: "http" | "https-self" | "https-ca"): Promise<WatchedServer> {
  const { createServer: createHttp } = await import("node:http");
  const { createServer: createHttps } = await import("node:https");
  const { mkdtempSync, readFileSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { join } = await import("node:path");
  const { makeServerCertificate } = await import("../test/mailServers");
  let dir: string | null = null;
  const watched: WatchedServer = {
    port: 0,
    connections: 0,
    mostAtOnce: 0,
    paths: [],
    answer: (_path, res) => {
      res.writeHead(404);
      res.end();
    },
    stop: async () => {},
  };
  const handler = (req: import("node:http").IncomingMessage, res: import("node:http").ServerResponse) => {
    watched.paths.push(req.url ?? "");
    watched.answer(req.url ?? "", res);
  };
  let server: import("node:http").Server;
  if (kind === "http") server = createHttp(handler);
  else {
    dir = mkdtempSync(join(tmpdir(), "varnoke-watched-"));
    const { cert, key } = makeServerCertificate(dir, kind === "https-ca" ? "ca" : "self-signed");
    server = createHttps({ cert: readFileSync(cert), key: readFileSync(key) }, handler);
  }
  const open = new Set<import("node:net").Socket>();
  server.on("connection", (socket: import("node:net").Socket) => {
    watched.connections++;
    open.add(socket);
    watched.mostAtOnce = Math.max(watched.mostAtOnce, open.size);
    socket.on("close", () => open.delete(socket));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  watched.port = (server.address() as { port: number }).port;
  watched.stop = async () => {
    for (const s of open) s.destroy();
    await new Promise((r) => server.close(r));
    if (dir) rmSync(dir, { recursive: true, force: true });
  };
  return watched;
}
