/**
 * The test host's own contract, spoken in plain HTTP: the token, the status
 * codes and content types of answers, the embedded page and the test
 * endpoints.
 */
import { request } from "node:http";
import { describe, expect, it } from "vitest";
import { testHost } from "./host";

const host = testHost();

function post(command: string, init: { body?: BodyInit; headers?: Record<string, string> } = {}): Promise<Response> {
  return fetch(`${host.base}/ipc/${command}`, {
    method: "POST",
    headers: { "x-varnoke-token": host.token, "content-type": "application/json", ...init.headers },
    body: init.body,
  });
}

describe("the token", () => {
  it.each<[string, Record<string, string>]>([
    ["no token", {}],
    ["a wrong token", { "x-varnoke-token": "0".repeat(64) }],
    ["a token with one character more", { "x-varnoke-token": `${"0".repeat(64)}0` }],
  ])("refuses a command with %s", async (_name, headers) => {
    const response = await fetch(`${host.base}/ipc/app_version`, { method: "POST", headers, body: "null" });
    expect(response.status).toBe(403);
  });

  it("refuses the test endpoints without the token", async () => {
    expect((await fetch(`${host.base}/__test/evals`)).status).toBe(403);
  });

  it("is 64 hexadecimal digits", () => {
    expect(host.token).toMatch(/^[0-9a-f]{64}$/);
  });
});

describe("answers of the command channel", () => {
  it.each<[string, () => Promise<Response>, number, string, string | null]>([
    ["a JSON result", () => post("app_version", { body: "null" }), 200, "application/json", '"0.2.0"'],
    ["an empty body, read as null", () => post("file_usage"), 200, "application/json", null],
    ["an unknown command", () => post("no_such_cmd", { body: "{}" }), 404, "text/plain; charset=utf-8", "Command no_such_cmd not found"],
    [
      "a body that is not JSON",
      () => post("db_query", { body: '{"sql": "SELECT 1",' }),
      400,
      "text/plain; charset=utf-8",
      "the request body is not valid JSON",
    ],
    [
      "JSON that is not UTF-8",
      () => post("db_query", { body: new Uint8Array([0x7b, 0x22, 0x73, 0x71, 0x6c, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d]) }),
      400,
      "text/plain; charset=utf-8",
      "the request body is not valid JSON",
    ],
  ])("%s", async (_name, send, status, type, text) => {
    const response = await send();
    expect(response.status).toBe(status);
    expect(response.headers.get("content-type")).toBe(type);
    const body = await response.text();
    if (text !== null) expect(body).toBe(text);
  });

  it("answers bytes as application/octet-stream", async () => {
    const bytes = new Uint8Array([0, 255, 10, 13]);
    const put = await post("file_put", {
      body: bytes,
      headers: { "content-type": "application/octet-stream", "x-path": "host%2Fraw.bin" },
    });
    expect(put.status).toBe(200);
    const get = await post("file_get", { body: JSON.stringify({ path: "host/raw.bin" }) });
    expect(get.status).toBe(200);
    expect(get.headers.get("content-type")).toBe("application/octet-stream");
    expect(Array.from(new Uint8Array(await get.arrayBuffer()))).toEqual(Array.from(bytes));
  });

  it("hands header values on as sent, so a byte outside printable ASCII makes the header unreadable", async () => {
    // fetch refuses such a value; node:http writes it as one Latin-1 byte.
    const answer = await new Promise<{ status: number; text: string }>((resolve, reject) => {
      const req = request(
        `${host.base}/ipc/file_put`,
        {
          method: "POST",
          headers: {
            "x-varnoke-token": host.token,
            "content-type": "application/octet-stream",
            "x-path": "\u00fc.eml",
          },
        },
        (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (chunk: string) => (text += chunk));
          res.on("end", () => resolve({ status: res.statusCode ?? 0, text }));
        },
      );
      req.on("error", reject);
      req.end(Buffer.from([1, 2, 3]));
    });
    expect(answer).toEqual({ status: 400, text: "missing x-path" });
  });

  it("answers a failing command with 400 and its text", async () => {
    const response = await post("file_get", { body: JSON.stringify({ path: "/etc/passwd" }) });
    expect(response.status).toBe(400);
    expect(await response.text()).toBe("not a usable path: /etc/passwd");
  });
});

describe("the embedded page", () => {
  it.each(["/", "/index.html"])("serves the entry page at %s with its security policy", async (path) => {
    const response = await fetch(`${host.base}${path}`);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toMatch(/^text\/html/);
    const csp = response.headers.get("content-security-policy") ?? "";
    expect(csp).toMatch(/^base-uri 'none'; connect-src 'self' /);
    expect(csp).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*')+;/);
    expect(await response.text()).toContain('<div id="root"');
  });

  it("serves the other files without the policy, by their type", async () => {
    const response = await fetch(`${host.base}/config.js`);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/javascript");
    expect(response.headers.get("content-security-policy")).toBeNull();
  });

  it("answers 404 for a file that is not there", async () => {
    expect((await fetch(`${host.base}/no/such/file.js`)).status).toBe(404);
  });
});

describe("the test endpoints", () => {
  const auth = { "x-varnoke-token": host.token };

  it("lists recorded evaluations as a JSON array and clears them", async () => {
    const listed = await fetch(`${host.base}/__test/evals`, { headers: auth });
    expect(listed.status).toBe(200);
    expect(listed.headers.get("content-type")).toBe("application/json");
    expect(Array.isArray(await listed.json())).toBe(true);
    expect((await fetch(`${host.base}/__test/evals`, { method: "DELETE", headers: auth })).status).toBe(200);
  });

  it("refuses a scripted answer that is not JSON", async () => {
    const response = await fetch(`${host.base}/__test/example`, { method: "POST", headers: auth, body: "{" });
    expect(response.status).toBe(400);
  });
});
