// Helpers shared by the benchmarks.
import http from "node:http";
import type { ShellGlobal } from "../../web/src/lib/bridge/transport";

/**
 * The command channel over node:http with kept-alive connections: the same
 * requests as the page's transport, without the cost of Node's fetch per call.
 */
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
        const req = http.request({ host: "127.0.0.1", port, path: `/ipc/${encodeURIComponent(command)}`, method: "POST", agent, headers }, (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (c: Buffer) => chunks.push(c));
          res.on("end", () => {
            const all = Buffer.concat(chunks);
            if (res.statusCode !== 200) return reject(all.toString());
            if ((res.headers["content-type"] ?? "").startsWith("application/octet-stream")) return resolve(new Uint8Array(all));
            const text = all.toString();
            resolve(text === "" ? null : JSON.parse(text));
          });
        });
        req.on("error", reject);
        req.end(body);
      });
    },
  };
}
