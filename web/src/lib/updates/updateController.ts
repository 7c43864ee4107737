/**
 * The page's side of software updates: a small state machine that looks for
 * a newer release after start and every six hours, installs it by itself
 * unless the user turned that off, and never restarts without being asked.
 */
import type { UpdateInfo } from "../bridge/native";
import { errorText } from "../errors/errorText";
import { kvGet, kvSet } from "../store/kv";
import type { SqlApi } from "../store/sqlApi";

export type UpdatePhase = "idle" | "checking" | "none" | "available" | "installing" | "ready" | "error";

export interface UpdateState {
  phase: UpdatePhase;
  current: string | null;
  auto: boolean;
  checked?: number;
  version?: string;
  notes?: string | null;
  error?: string;
  dismissed?: string;
}

/** The shell's update commands. */
export interface UpdateShell {
  updateCheck(): Promise<UpdateInfo | null>;
  updateInstall(): Promise<unknown>;
  updateRestart(): Promise<unknown>;
  appVersion(): Promise<string>;
}

export const AUTO_KEY = "updates:auto";
export const FIRST_CHECK_MS = 20000;
export const CHECK_EVERY_MS = 21600000;

export class UpdateController {
  state: UpdateState = { phase: "idle", current: null, auto: true };
  private readonly listeners = new Set<() => void>();
  private first: ReturnType<typeof setTimeout> | null = null;
  private every: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly sql: () => SqlApi,
    private readonly shell: UpdateShell,
    private readonly now: () => number = Date.now,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<UpdateState>, drop: (keyof UpdateState)[] = []): void {
    const next: UpdateState = { ...this.state, ...patch };
    for (const key of drop) delete next[key];
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    this.stop();
    void (async () => {
      const stored = await kvGet<unknown>(this.sql(), AUTO_KEY).catch(() => null);
      const current = await this.shell.appVersion().catch(() => null);
      this.set({ auto: stored !== false, current });
    })();
    this.first = setTimeout(() => void this.check(), FIRST_CHECK_MS);
    this.every = setInterval(() => void this.check(), CHECK_EVERY_MS);
  }

  stop(): void {
    if (this.first != null) clearTimeout(this.first);
    if (this.every != null) clearInterval(this.every);
    this.first = this.every = null;
  }

  async check(manual = false): Promise<void> {
    const { phase } = this.state;
    if (phase === "checking" || phase === "installing" || phase === "ready") return;
    this.set({ phase: "checking" }, ["error"]);
    let found: UpdateInfo | null;
    try {
      found = await this.shell.updateCheck();
    } catch (e) {
      if (manual) this.set({ phase: "error", error: errorText(e), checked: this.now() });
      else this.set({ phase: "idle", checked: this.now() }, ["error"]);
      return;
    }
    if (found == null) {
      this.set({ phase: "none", checked: this.now() }, ["version"]);
      return;
    }
    this.set({ phase: "available", checked: this.now(), version: found.version, notes: found.notes ?? null, current: found.current });
    if (this.state.auto || manual) await this.install();
  }

  async install(): Promise<void> {
    if (this.state.phase !== "available") return;
    this.set({ phase: "installing" }, ["error"]);
    try {
      await this.shell.updateInstall();
      this.set({ phase: "ready" });
    } catch (e) {
      this.set({ phase: "error", error: errorText(e) });
    }
  }

  async setAuto(on: boolean): Promise<void> {
    this.set({ auto: on });
    await kvSet(this.sql(), AUTO_KEY, on);
    if (on && this.state.phase === "available") await this.install();
  }

  dismiss(): void {
    this.set({ dismissed: this.state.version });
  }

  async restart(): Promise<void> {
    try {
      await this.shell.updateRestart();
    } catch (e) {
      this.set({ phase: "error", error: errorText(e) });
    }
  }
}

let installed: UpdateController | null = null;

/** The page's update controller (installed by the application controller), or null before that. */
export function updateController(): UpdateController | null {
  return installed;
}

export function setUpdateController(controller: UpdateController | null): void {
  installed = controller;
}
