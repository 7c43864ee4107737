/**
 * Holds one IMAP connection in IDLE on the Inbox and calls back whenever the
 * server reports something there; never fetches mail itself.
 */
import type { MailAccount } from "../accounts/account";
import type { BridgeConnection } from "../net";
import type { EngineContext } from "./context";

export type IdleState = "connecting" | "idle" | "waiting" | "unsupported" | "stopped";

export interface IdleOptions {
  retryMs?: number[];
  renewMs?: number;
  /** How long the tagged answer may take once DONE was written. */
  doneTimeoutMs?: number;
}

const latin1 = new TextDecoder("latin1");
const encoder = new TextEncoder();

/** Lines of a raw connection: 16 KiB reads, ISO-8859-1, one CR dropped at each line's end. */
class LineReader {
  private buffer = "";
  private ended = false;
  private readonly chunk = new Uint8Array(16384);

  constructor(private readonly connection: BridgeConnection) {}

  async line(): Promise<string | null> {
    for (;;) {
      const at = this.buffer.indexOf("\n");
      if (at >= 0) {
        let line = this.buffer.slice(0, at);
        this.buffer = this.buffer.slice(at + 1);
        if (line.endsWith("\r")) line = line.slice(0, -1);
        return line;
      }
      if (this.ended) return null;
      const n = await this.connection.read(this.chunk);
      if (n === null) {
        this.ended = true;
        return null;
      }
      this.buffer += latin1.decode(this.chunk.subarray(0, n));
    }
  }
}

class Stopped extends Error {}

/** An untagged line that reports a change: anything but BYE and a keepalive OK without a response code. */
function isChange(line: string): boolean {
  if (/^\* OK(\s|$)/i.test(line)) return /^\* OK \[/i.test(line);
  return true;
}

export class IdleWatcher {
  state: IdleState = "connecting";
  private stopped = false;
  private raw: BridgeConnection | null = null;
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
    try {
      this.changed();
    } catch {
      // The callback's trouble is its own.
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
      } catch {
        if (this.stopped) return;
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
      const raw = this.raw;
      if (!raw) throw new Error("no connection");
      const reader = new LineReader(raw);
      const next = async () => {
        const line = await reader.line();
        if (this.stopped) throw new Stopped();
        if (line === null) throw new Error("closed");
        if (/^\* BYE/i.test(line)) throw new Error("server said goodbye");
        return line;
      };
      for (let n = 1; !this.stopped; n++) {
        const tag = `W${n}`;
        await raw.write(encoder.encode(`${tag} IDLE\r\n`));
        // Untagged lines may come before the continuation; they are reports like any other.
        for (;;) {
          const line = await next();
          if (line.startsWith("+")) break;
          if (line.startsWith("* ")) {
            if (isChange(line)) this.onChange();
            continue;
          }
          return "unsupported";
        }
        this.state = "idle";
        this.renewTimer = setTimeout(() => {
          raw.write(encoder.encode("DONE\r\n")).catch(() => undefined);
          // The server has to end this IDLE soon; one that does not is dropped.
          this.doneTimer = setTimeout(() => void raw.close(), this.doneTimeoutMs);
        }, this.renewMs);
        for (;;) {
          const line = await next();
          if (line.startsWith(`${tag} `)) break;
          if (line.startsWith("* ") && isChange(line)) this.onChange();
        }
        this.clearTimers();
      }
      return "stopped";
    } catch (e) {
      if (e instanceof Stopped || this.stopped) return "stopped";
      throw e;
    } finally {
      this.clearTimers();
      await client.close();
    }
  }
}
