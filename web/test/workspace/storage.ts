/**
 * The stand-in's file storage: objects as files under a temporary folder,
 * their records in `storage.objects`. Writing, removing and signing need a
 * signed-in caller who is a member of the workspace named by the path's
 * first segment; a signed address opens the object without a sign-in until
 * it expires.
 */
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import type { IncomingMessage } from "node:http";
import { dirname, join } from "node:path";
import type pg from "pg";
import { asCaller } from "./db";
import { Answer, readBody, Refusal, type Caller, type Tokens } from "./http";

const BUCKET = /^[a-z0-9_-]+$/;

const storageRefusal = (status: number, error: string, message: string) =>
  new Refusal(status === 404 || status === 409 ? 400 : status, { statusCode: String(status), error, message });

/** Splits "<bucket>/<path>" and checks both: no empty, dot or dot-dot segments, no backslashes or NULs. */
function objectKey(text: string): { bucket: string; path: string } {
  const slash = text.indexOf("/");
  const bucket = slash >= 0 ? text.slice(0, slash) : text;
  const path = slash >= 0 ? text.slice(slash + 1) : "";
  if (!BUCKET.test(bucket)) throw storageRefusal(400, "InvalidKey", `Invalid bucket name: ${bucket}`);
  checkPath(path);
  return { bucket, path };
}

function checkPath(path: string): void {
  const segments = path.split("/");
  if (!path || segments.some((s) => s === "" || s === "." || s === "..") || /[\\\0]/.test(path)) {
    throw storageRefusal(400, "InvalidKey", `Invalid key: ${path}`);
  }
}

export class StorageService {
  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly root: string,
  ) {}

  private file(bucket: string, path: string): string {
    return join(this.root, bucket, ...path.split("/"));
  }

  read(bucket: string, path: string): Buffer | null {
    const file = this.file(bucket, path);
    return existsSync(file) ? readFileSync(file) : null;
  }

  /** Refuses a caller who is not a member of the workspace the path begins with. */
  private async allowed(caller: Caller, path: string): Promise<void> {
    if (caller.role !== "authenticated") throw storageRefusal(403, "Unauthorized", "new row violates row-level security policy");
    const org = path.split("/")[0]!;
    const ok = await asCaller(this.pool, caller, async (db) => {
      const got = await db.query<{ ok: boolean }>("select case when $1 ~ '^[0-9a-f-]{36}$' then public.is_member($1::uuid) else false end as ok", [org]);
      return got.rows[0]!.ok;
    });
    if (!ok) throw storageRefusal(403, "Unauthorized", "new row violates row-level security policy");
  }

  async handle(method: string, path: string, req: IncomingMessage, caller: Caller): Promise<Answer> {
    if (path.startsWith("/object/sign/") && method === "POST") {
      const { bucket, path: key } = objectKey(decodeURIComponent(path.slice("/object/sign/".length)));
      await this.allowed(caller, key);
      const body = JSON.parse((await readBody(req)).toString("utf8") || "{}") as { expiresIn?: number };
      const seconds = Math.max(1, Math.floor(Number(body.expiresIn) || 60));
      if (!this.read(bucket, key)) throw storageRefusal(404, "not_found", "Object not found");
      const token = this.tokens.sign({ url: `${bucket}/${key}`, exp: Math.floor(Date.now() / 1000) + seconds });
      return new Answer(200, { signedURL: `/object/sign/${bucket}/${key}?token=${token}` });
    }
    if (path.startsWith("/object/authenticated/") && method === "GET") {
      const { bucket, path: key } = objectKey(decodeURIComponent(path.slice("/object/authenticated/".length)));
      await this.allowed(caller, key);
      return this.download(bucket, key);
    }
    if (path.startsWith("/object/") && (method === "POST" || method === "PUT")) {
      const { bucket, path: key } = objectKey(decodeURIComponent(path.slice("/object/".length)));
      await this.allowed(caller, key);
      return this.upload(bucket, key, req, caller, method === "PUT" || req.headers["x-upsert"] === "true");
    }
    if (path.startsWith("/object/") && method === "DELETE") {
      const bucket = decodeURIComponent(path.slice("/object/".length));
      if (!BUCKET.test(bucket)) throw storageRefusal(400, "InvalidKey", `Invalid bucket name: ${bucket}`);
      const body = JSON.parse((await readBody(req)).toString("utf8") || "{}") as { prefixes?: unknown };
      const prefixes = Array.isArray(body.prefixes) ? body.prefixes.map(String) : [];
      const removed: unknown[] = [];
      for (const key of prefixes) {
        checkPath(key);
        await this.allowed(caller, key);
        const got = await this.pool.query("delete from storage.objects where bucket_id = $1 and name = $2 returning id, bucket_id, name", [bucket, key]);
        rmSync(this.file(bucket, key), { force: true });
        removed.push(...got.rows);
      }
      return new Answer(200, removed);
    }
    throw new Refusal(501, { statusCode: "501", error: "not_implemented", message: `the stand-in does not speak ${method} /storage/v1${path}` });
  }

  private async upload(bucket: string, key: string, req: IncomingMessage, caller: Caller, upsert: boolean): Promise<Answer> {
    const raw = await readBody(req);
    let bytes = raw;
    let type = String(req.headers["content-type"] ?? "application/octet-stream");
    if (type.startsWith("multipart/form-data")) {
      const form = await new Request("http://stand-in/", { method: "POST", headers: { "content-type": type }, body: new Uint8Array(raw) }).formData();
      const file = [...form.values()].find((v): v is File => typeof v !== "string");
      if (!file) throw storageRefusal(400, "InvalidRequest", "No file in the form");
      bytes = Buffer.from(await file.arrayBuffer());
      type = file.type || "application/octet-stream";
    }
    const file = this.file(bucket, key);
    if (existsSync(file) && !upsert) throw storageRefusal(409, "Duplicate", "The resource already exists");
    const got = await this.pool.query<{ id: string }>(
      `insert into storage.objects (bucket_id, name, owner, mime_type, size) values ($1, $2, $3, $4, $5)
       on conflict (bucket_id, name) do update set mime_type = excluded.mime_type, size = excluded.size returning id`,
      [bucket, key, caller.userId, type, bytes.length],
    );
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, bytes);
    return new Answer(200, { Id: got.rows[0]!.id, Key: `${bucket}/${key}` });
  }

  private async download(bucket: string, key: string): Promise<Answer> {
    const bytes = this.read(bucket, key);
    if (!bytes) throw storageRefusal(404, "not_found", "Object not found");
    const meta = await this.pool.query<{ mime_type: string | null }>("select mime_type from storage.objects where bucket_id = $1 and name = $2", [bucket, key]);
    return new Answer(200, bytes, { "content-type": meta.rows[0]?.mime_type ?? "application/octet-stream", "content-length": String(bytes.length) });
  }

  /** Serves an object by a signed address: the token must be ours, unexpired, and for this very object. */
  async signedDownload(text: string, token: string): Promise<Answer> {
    const { bucket, path } = objectKey(text);
    const claims = this.tokens.verify(token);
    if (!claims || claims.url !== `${bucket}/${path}`) throw storageRefusal(400, "InvalidJWT", "jwt expired or invalid signature");
    return this.download(bucket, path);
  }
}
