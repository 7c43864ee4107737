/** Access tokens of provider accounts, kept in memory and refreshed from the stored refresh token. */
import { BridgeFetch, type BridgeFetchFn } from "../net/fetch";
import type { SocketApi } from "../net/socketApi";
import type { MailAccount } from "./account";
import { clientIdFor, isOAuthKind, OAUTH_PROVIDERS, refreshTokens, SignInError, stillValid, type OAuthKind, type OAuthProvider, type SignInResult } from "./oauth";
import { secretKey, type SecretApi } from "./secrets";

export interface TokenCacheOptions {
  fetch?: BridgeFetchFn;
  providers?: Record<OAuthKind, OAuthProvider>;
  now?: () => number;
}

type TokenAccount = Pick<MailAccount, "id" | "kind" | "address">;

export class TokenCache {
  private readonly tokens = new Map<string, { token: string; expiresAt: number }>();
  // One refresh per account at a time: later callers join it.
  private readonly refreshing = new Map<string, Promise<string>>();
  private readonly fetch: BridgeFetchFn;
  private readonly now: () => number;

  constructor(
    readonly secrets: SecretApi,
    readonly sockets: SocketApi,
    readonly clientId: (provider: string) => string = clientIdFor,
    private readonly options: TokenCacheOptions = {},
  ) {
    this.fetch = options.fetch ?? BridgeFetch(sockets);
    this.now = options.now ?? Date.now;
  }

  /** Caches the access token of a newly added account. */
  remember(account: Pick<MailAccount, "id">, result: Pick<SignInResult, "accessToken" | "expiresAt">): void {
    this.tokens.set(account.id, { token: result.accessToken, expiresAt: result.expiresAt });
  }

  /** Forgets an account's token (it was removed). */
  forget(accountId: string): void {
    this.tokens.delete(accountId);
  }

  /** An access token for the account, refreshed when the cached one has less than five minutes left. */
  access(account: TokenAccount): Promise<string> {
    const cached = this.tokens.get(account.id);
    if (cached && stillValid(cached.expiresAt, this.now())) return Promise.resolve(cached.token);
    const running = this.refreshing.get(account.id);
    if (running) return running;
    const run = this.refresh(account).finally(() => this.refreshing.delete(account.id));
    this.refreshing.set(account.id, run);
    return run;
  }

  private async refresh(account: TokenAccount): Promise<string> {
    if (!isOAuthKind(account.kind)) throw new SignInError(`${account.address} does not sign in with a provider.`, true);
    const key = secretKey.refresh(account.id);
    const stored = await this.secrets.get(key);
    if (!stored) throw new SignInError(`Sign in to ${account.address} again.`, true);
    const provider = (this.options.providers ?? OAUTH_PROVIDERS)[account.kind];
    const record = await refreshTokens(provider, stored, this.clientId(account.kind), "", this.fetch, this.now());
    if (record.refreshToken && record.refreshToken !== stored) await this.secrets.set(key, record.refreshToken);
    this.tokens.set(account.id, { token: record.accessToken, expiresAt: record.expiresAt });
    return record.accessToken;
  }
}
