/**
 * Holds one IMAP connection in IDLE on the Inbox and calls back whenever the
 * server reports something there; never fetches mail itself. The IDLE
 * command is the IMAP client's; this is the policy around it: renewal,
 * the time-out after DONE, and the ladder of waits after a failure.
 */
import type { MailAccount } from "../accounts/account";
import { reportsChange, type ImapClient } from "../imap";
import { logError } from "../errors/log";
import type { BridgeConnection } from "../net";
import type { EngineContext } from "./context";

export type IdleState = "connecting" | "idle" | "waiting" | "unsupported" | "stopped";

export interface IdleOptions {
  retryMs?: number[];
  renewMs?: number;
  /** How long the tagged answer may take once DONE was written. */
  doneTimeoutMs?: number;
}

export class IdleWatcher {
  state: IdleState = "connecting";
  private stopped = false;
  private raw: BridgeConnection | null = null;
  private client: ImapClient | null = null;
  private cutWait: (() => void) | null = null;
  private renewTimer: ReturnType<typeof setTimeout> | null = null;
  private doneTimer: ReturnType<typeof setTimeout> | null = null;
  private failures = 0;
  private readonly retryMs: number[];
  private readonly renewMs: number;
  private readonly doneTimeoutMs: number;

  constructor(
    readonly ctx: EngineContext,
    readonly account: MailAccount,
    private readonly changed: () => void,
    opts: IdleOptions = {},
  ) {
    this.retryMs = opts.retryMs ?? [30000, 120000, 600000];
    this.renewMs = opts.renewMs ?? 1500000;
    this.doneTimeoutMs = opts.doneTimeoutMs ?? 60000;
  }

  /** Calls back; a failing callback never breaks the watch. */
  private onChange(): void {
    if (this.stopped) return;
    try {
      this.changed();
    } catch (e) {
      // The callback's trouble is its own.
      logError("an IDLE change callback", e);
    }
  }

  start(): this {
    void this.loop();
    return this;
  }

  stop(): void {
    this.stopped = true;
    this.state = "stopped";
    this.clearTimers();
    void this.client?.close();
    void this.raw?.close().catch(() => undefined);
    this.cutWait?.();
  }

  private clearTimers() {
    if (this.renewTimer) clearTimeout(this.renewTimer);
    if (this.doneTimer) clearTimeout(this.doneTimer);
    this.renewTimer = null;
    this.doneTimer = null;
  }

  private async loop(): Promise<void> {
    while (!this.stopped) {
      let outcome: "unsupported" | "stopped";
      try {
        outcome = await this.connection();
      } catch (e) {
        if (this.stopped) return;
        logError("an IDLE connection (retried later)", e);
        this.failures++;
        this.state = "waiting";
        const wait = this.retryMs[Math.min(this.failures, this.retryMs.length) - 1] ?? 30000;
        await new Promise<void>((resolve) => {
          const timer = setTimeout(resolve, wait);
          this.cutWait = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        this.cutWait = null;
        continue;
      }
      if (outcome === "unsupported" && !this.stopped) this.state = "unsupported";
      return;
    }
  }

  private async connection(): Promise<"unsupported" | "stopped"> {
    this.state = "connecting";
    const client = await this.ctx.openImap(this.account, undefined, (c) => (this.raw = c));
    this.client = client;
    try {
      if (this.stopped) return "stopped";
      const caps = await client.capability();
      if (!caps.has("IDLE")) {
        await client.logout();
        return "unsupported";
      }
      await client.examine("INBOX");
      if (this.stopped) return "stopped";
      this.onChange();
      while (!this.stopped) {
        const outcome = await client.idle(
          {
            onUntagged: (line) => {
              if (reportsChange(line)) this.onChange();
            },
            onIdling: (done) => {
              this.state = "idle";
              this.renewTimer = setTimeout(() => {
                done();
                // The server has to end this IDLE soon; one that does not is dropped.
                this.doneTimer = setTimeout(() => void client.close(), this.doneTimeoutMs);
              }, this.renewMs);
            },
          },
          this.renewMs + this.doneTimeoutMs,
        );
        this.clearTimers();
        if (!outcome.started) return "unsupported";
      }
      return "stopped";
    } catch (e) {
      if (this.stopped) return "stopped";
      throw e;
    } finally {
      this.clearTimers();
      this.client = null;
      await client.close();
    }
  }
}
