/**
 * The page's command channel over node:http with kept-alive connections: the
 * same requests and answers as the page's transport (transport.ts), without
 * the cost of Node's fetch on every call, so that tests and benchmarks in
 * Node see the shell's own cost.
 */
import http from "node:http";
import type { ShellGlobal } from "../src/lib/bridge/transport";

export function httpShell(port: number, token: string): ShellGlobal {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });
  return {
    invoke(command, args, options) {
      const raw = args instanceof Uint8Array;
      const body = raw ? Buffer.from(args.buffer, args.byteOffset, args.byteLength) : Buffer.from(JSON.stringify(args ?? null));
      const headers: Record<string, string | number> = {
        ...(options?.headers ?? {}),
        "x-varnoke-token": token,
        "content-type": raw ? "application/octet-stream" : "application/json",
        "content-length": body.length,
      };
      return new Promise((resolve, reject) => {
        const failed = (e: Error) => reject(`the shell did not answer: ${e.message}`);
        // The name is encoded so that it arrives exactly: a URL would drop a trailing space.
        const path = `/ipc/${encodeURIComponent(command)}`;
        const req = http.request({ host: "127.0.0.1", port, path, method: "POST", agent, headers }, (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (c: Buffer) => chunks.push(c));
          res.on("error", failed);
          res.on("end", () => {
            const all = Buffer.concat(chunks);
            if (res.statusCode !== 200) return reject(all.toString());
            if ((res.headers["content-type"] ?? "").startsWith("application/octet-stream")) return resolve(new Uint8Array(all));
            const text = all.toString();
            resolve(text === "" ? null : JSON.parse(text));
          });
        });
        req.on("error", failed);
        req.end(body);
      });
    },
  };
}
