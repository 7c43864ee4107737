/**
 * The stand-in's sign-in service: password sign-in, e-mailed one-time codes
 * (kept for the tests to read instead of being mailed), refresh tokens that
 * rotate on every use (a used one is refused and ends its session), the
 * signed-in user, and sign-out.
 */
import { randomBytes, randomInt } from "node:crypto";
import type pg from "pg";
import { Answer, Refusal, type Tokens } from "./http";

export interface AuthOptions {
  /** Lifetime of an access token in seconds. */
  accessTokenSeconds: number;
  /** Seconds before the same address may ask for another code. */
  codeIntervalSeconds: number;
}

export interface SentCode {
  email: string;
  code: string;
  redirectTo: string | null;
  at: number;
}

const refusal = (status: number, errorCode: string, msg: string) => new Refusal(status, { code: status, error_code: errorCode, msg });

interface UserRow {
  id: string;
  email: string;
  created_at: Date;
}

export class AuthService {
  /** Codes "mailed" so far, oldest first. */
  readonly sent: SentCode[] = [];

  constructor(
    private readonly pool: pg.Pool,
    private readonly tokens: Tokens,
    private readonly options: AuthOptions,
  ) {}

  private userJson(user: UserRow) {
    const at = user.created_at.toISOString();
    return {
      id: user.id,
      aud: "authenticated",
      role: "authenticated",
      email: user.email,
      email_confirmed_at: at,
      phone: "",
      confirmed_at: at,
      last_sign_in_at: new Date().toISOString(),
      app_metadata: { provider: "email", providers: ["email"] },
      user_metadata: {},
      identities: [],
      created_at: at,
      updated_at: at,
      is_anonymous: false,
    };
  }

  private async issue(db: pg.Pool | pg.PoolClient, user: UserRow, sessionId: string) {
    const refresh = randomBytes(18).toString("base64url");
    await db.query("insert into auth.refresh_tokens (token, session_id) values ($1, $2)", [refresh, sessionId]);
    const now = Math.floor(Date.now() / 1000);
    const exp = now + this.options.accessTokenSeconds;
    const access = this.tokens.sign({
      sub: user.id,
      email: user.email,
      role: "authenticated",
      aud: "authenticated",
      session_id: sessionId,
      iat: now,
      exp,
      iss: "varnoke-stand-in",
    });
    return {
      access_token: access,
      token_type: "bearer",
      expires_in: this.options.accessTokenSeconds,
      expires_at: exp,
      refresh_token: refresh,
      user: this.userJson(user),
    };
  }

  private async newSession(user: UserRow) {
    const s = await this.pool.query<{ id: string }>("insert into auth.sessions (user_id) values ($1) returning id", [user.id]);
    return this.issue(this.pool, user, s.rows[0]!.id);
  }

  async handle(method: string, path: string, query: URLSearchParams, headers: Record<string, string | string[] | undefined>, body: unknown): Promise<Answer> {
    const input = (body ?? {}) as Record<string, unknown>;
    if (method === "POST" && path === "/token" && query.get("grant_type") === "password") return this.password(input);
    if (method === "POST" && path === "/token" && query.get("grant_type") === "refresh_token") return this.refresh(input);
    if (method === "POST" && path === "/otp") return this.sendCode(input, query);
    if (method === "POST" && path === "/verify") return this.verify(input);
    if (method === "GET" && path === "/user") return new Answer(200, this.userJson(await this.bearerUser(headers)));
    if (method === "POST" && path === "/logout") return this.logout(headers, query);
    throw new Refusal(501, { code: 501, error_code: "not_implemented", msg: `the stand-in does not speak ${method} /auth/v1${path}` });
  }

  private async password(input: Record<string, unknown>): Promise<Answer> {
    const email = String(input.email ?? "").trim().toLowerCase();
    const got = await this.pool.query<UserRow>(
      "select id, email, created_at from auth.users where email = $1 and password_hash is not null and password_hash = crypt($2, password_hash)",
      [email, String(input.password ?? "")],
    );
    if (!got.rows[0]) throw refusal(400, "invalid_credentials", "Invalid login credentials");
    return new Answer(200, await this.newSession(got.rows[0]));
  }

  private async refresh(input: Record<string, unknown>): Promise<Answer> {
    const token = String(input.refresh_token ?? "");
    const db = await this.pool.connect();
    try {
      await db.query("begin");
      const got = await db.query<{ session_id: string; revoked: boolean; ended: boolean; id: string; email: string; created_at: Date }>(
        `select r.session_id, r.revoked, s.ended, u.id, u.email, u.created_at from auth.refresh_tokens r
         join auth.sessions s on s.id = r.session_id join auth.users u on u.id = s.user_id where r.token = $1 for update of r`,
        [token],
      );
      const row = got.rows[0];
      if (!row || row.ended) {
        await db.query("rollback");
        throw refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      if (row.revoked) {
        // A used token coming back means it leaked: the whole session ends.
        await db.query("update auth.sessions set ended = true where id = $1", [row.session_id]);
        await db.query("commit");
        throw refusal(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
      await db.query("update auth.refresh_tokens set revoked = true where token = $1", [token]);
      const session = await this.issue(db, row, row.session_id);
      await db.query("commit");
      return new Answer(200, session);
    } catch (e) {
      await db.query("rollback").catch(() => {});
      throw e;
    } finally {
      db.release();
    }
  }

  private async sendCode(input: Record<string, unknown>, query: URLSearchParams): Promise<Answer> {
    const email = String(input.email ?? "").trim().toLowerCase();
    const user = await this.pool.query("select id from auth.users where email = $1", [email]);
    if (!user.rows[0]) {
      if (input.create_user === false) throw refusal(422, "otp_disabled", "Signups not allowed for otp");
      throw refusal(500, "unexpected_failure", "Database error saving new user");
    }
    const last = [...this.sent].reverse().find((s) => s.email === email);
    const wait = last ? Math.ceil(this.options.codeIntervalSeconds - (Date.now() - last.at) / 1000) : 0;
    if (wait > 0) {
      throw refusal(429, "over_email_send_rate_limit", `For security purposes, you can only request this after ${wait} seconds.`);
    }
    const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
    const redirectTo = query.get("redirect_to");
    await this.pool.query("insert into auth.one_time_codes (email, code, redirect_to) values ($1, $2, $3)", [email, code, redirectTo]);
    this.sent.push({ email, code, redirectTo, at: Date.now() });
    return new Answer(200, {});
  }

  private async verify(input: Record<string, unknown>): Promise<Answer> {
    const email = String(input.email ?? "").trim().toLowerCase();
    const type = String(input.type ?? "");
    if (type !== "email" && type !== "magiclink") throw refusal(400, "validation_failed", `Verify requires a valid type, not "${type}"`);
    const used = await this.pool.query<UserRow>(
      `with c as (update auth.one_time_codes set used = true
                  where ctid = (select ctid from auth.one_time_codes where email = $1 and code = $2 and not used
                                and created_at > now() - interval '1 hour' order by created_at desc limit 1)
                  returning email)
       select u.id, u.email, u.created_at from c join auth.users u on u.email = c.email`,
      [email, String(input.token ?? "").trim()],
    );
    if (!used.rows[0]) throw refusal(403, "otp_expired", "Token has expired or is invalid");
    return new Answer(200, await this.newSession(used.rows[0]));
  }

  private async bearerUser(headers: Record<string, string | string[] | undefined>): Promise<UserRow & { session_id: string }> {
    const bearer = /^Bearer\s+(.+)$/i.exec(String(headers.authorization ?? ""))?.[1]?.trim() ?? "";
    const claims = this.tokens.verify(bearer);
    if (!claims || typeof claims.session_id !== "string") throw refusal(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    const got = await this.pool.query<UserRow & { session_id: string }>(
      "select u.id, u.email, u.created_at, s.id as session_id from auth.sessions s join auth.users u on u.id = s.user_id where s.id = $1 and not s.ended",
      [claims.session_id],
    );
    if (!got.rows[0]) throw refusal(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return got.rows[0];
  }

  private async logout(headers: Record<string, string | string[] | undefined>, query: URLSearchParams): Promise<Answer> {
    const user = await this.bearerUser(headers);
    const scope = query.get("scope") ?? "global";
    if (scope === "local") await this.pool.query("update auth.sessions set ended = true where id = $1", [user.session_id]);
    else if (scope === "others") await this.pool.query("update auth.sessions set ended = true where user_id = $1 and id <> $2", [user.id, user.session_id]);
    else await this.pool.query("update auth.sessions set ended = true where user_id = $1", [user.id]);
    return new Answer(204, undefined);
  }
}
