/** Small pieces the stand-in's request handlers share: answers, errors, tokens and the caller. */
import { createHmac, timingSafeEqual } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";

/** An answer with a status and a JSON body (or none). */
export class Answer {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly headers: Record<string, string> = {},
  ) {}
}

/** A failure the handlers throw; its body is what the client's library reads as the error. */
export class Refusal extends Error {
  constructor(
    readonly status: number,
    readonly body: Record<string, unknown>,
  ) {
    super(String(body.message ?? body.msg ?? status));
  }
}

export function send(res: ServerResponse, answer: Answer): void {
  const headers: Record<string, string> = { ...answer.headers };
  let payload: Buffer | string | undefined;
  if (answer.body instanceof Buffer) payload = answer.body;
  else if (answer.body !== undefined && answer.status !== 204) {
    payload = JSON.stringify(answer.body);
    headers["content-type"] ??= "application/json; charset=utf-8";
  }
  res.writeHead(answer.status, headers);
  res.end(payload);
}

export async function readBody(req: IncomingMessage, limit = 64 * 1024 * 1024): Promise<Buffer> {
  const parts: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > limit) throw new Refusal(413, { message: "Payload too large" });
    parts.push(chunk as Buffer);
  }
  return Buffer.concat(parts);
}

export function jsonOf(body: Buffer): unknown {
  if (body.length === 0) return undefined;
  try {
    return JSON.parse(body.toString("utf8"));
  } catch {
    throw new Refusal(400, { code: "PGRST102", message: "Empty or invalid json", details: null, hint: null });
  }
}

const b64url = (data: Buffer | string) => Buffer.from(data).toString("base64url");

/** HS256 tokens signed with the stand-in's own secret. */
export class Tokens {
  constructor(private readonly secret: Buffer) {}

  sign(claims: Record<string, unknown>): string {
    const head = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const body = b64url(JSON.stringify(claims));
    const mac = createHmac("sha256", this.secret).update(`${head}.${body}`).digest();
    return `${head}.${body}.${b64url(mac)}`;
  }

  /** The claims of a token signed here and not expired, else null. */
  verify(token: string): Record<string, unknown> | null {
    const parts = token.split(".");
    if (parts.length !== 3) return null;
    const mac = createHmac("sha256", this.secret).update(`${parts[0]}.${parts[1]}`).digest();
    const given = Buffer.from(parts[2]!, "base64url");
    if (given.length !== mac.length || !timingSafeEqual(given, mac)) return null;
    try {
      const claims = JSON.parse(Buffer.from(parts[1]!, "base64url").toString("utf8")) as Record<string, unknown>;
      if (typeof claims.exp === "number" && claims.exp * 1000 <= Date.now()) return null;
      return claims;
    } catch {
      return null;
    }
  }
}

/** Who is calling: the publishable key alone (anon) or a signed-in user's claims. */
export interface Caller {
  role: "anon" | "authenticated";
  claims: Record<string, unknown>;
  userId: string | null;
}

/**
 * Reads the caller from `apikey` and `Authorization`. A wrong key is refused
 * with 401; a bearer that is the key itself means anon; any other bearer must
 * be a live token of ours.
 */
export function callerOf(headers: IncomingMessage["headers"], query: URLSearchParams, key: string, tokens: Tokens): Caller {
  const apikey = (headers.apikey as string | undefined) ?? query.get("apikey") ?? "";
  if (apikey !== key) throw new Refusal(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
  const auth = headers.authorization ?? "";
  const bearer = /^Bearer\s+(.+)$/i.exec(auth)?.[1]?.trim();
  if (!bearer || bearer === key) return { role: "anon", claims: { role: "anon" }, userId: null };
  const claims = tokens.verify(bearer);
  if (!claims) throw new Refusal(401, { code: "PGRST301", message: "JWT expired", details: null, hint: null });
  return { role: "authenticated", claims, userId: typeof claims.sub === "string" ? claims.sub : null };
}
