/**
 * The controller's timing with fake timers: the tick, the online handler,
 * IDLE news, `soon` and the quit hook. The engine is not part of this build
 * yet, so a recording engine stands in behind its interface; the store is a
 * small in-memory one with the few calls the controller makes here.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { localAccount, type MailAccount } from "../accounts/account";
import type { MailStore } from "../store/mailStore";
import type { MailFolder, MessageRow } from "../store/types";
import { AppController, type ControllerShell } from "./appController";
import { emptyResult } from "../engine/result";
import type { ControllerEngine, SyncResult, WatcherHandle } from "./engine";
import { placeholderEngine } from "./testing/placeholderEngine";

function remote(id: string, over: Partial<MailAccount> = {}): MailAccount {
  return {
    ...localAccount(0),
    id,
    kind: "imap",
    address: `${id}@example.org`,
    label: null,
    imap: { host: "imap.example.org", port: 993, security: "tls", username: id },
    smtp: { host: "smtp.example.org", port: 465, security: "tls", username: id },
    every: 5,
    ...over,
  };
}

function memoryStore(accounts: MailAccount[], folders: Partial<MailFolder>[] = []) {
  const list = [localAccount(0), ...accounts];
  const emptied: string[] = [];
  let reminders: Partial<MessageRow>[] = [];
  const store = {
    now: () => Date.now(),
    sql: { query: async () => [], exec: async () => ({ changes: 0, lastId: 0 }), batch: async () => [] },
    init: async () => {},
    ensureLocal: async () => list[0],
    accounts: async () => [...list],
    account: async (id: string) => list.find((a) => a.id === id) ?? null,
    folders: async (account?: string) => folders.filter((f) => account == null || f.account === account),
    folder: async (account: string, path: string) => folders.find((f) => f.account === account && f.path === path) ?? null,
    emptyFolder: async (account: string, path: string) => {
      emptied.push(`${account}/${path}`);
      return 2;
    },
    takeDueReminders: async () => {
      const due = reminders;
      reminders = [];
      return due;
    },
    needUids: async () => [],
  };
  return {
    store: store as unknown as MailStore,
    list,
    emptied,
    remove: (id: string) => list.splice(list.findIndex((a) => a.id === id), 1),
    remind: (rows: Partial<MessageRow>[]) => (reminders = rows),
  };
}

interface FakeWatcher extends WatcherHandle {
  state: WatcherHandle["state"];
  stopped: boolean;
  news: () => void;
}

function recordingEngine() {
  const syncs: string[] = [];
  const flushes: string[] = [];
  const pushes: string[] = [];
  const watchers: Record<string, FakeWatcher[]> = {};
  let hold: Promise<void> | null = null;
  let due: { id: number; account: string }[] = [];
  const make = (deps: Parameters<typeof placeholderEngine>[0]): ControllerEngine => ({
    ...placeholderEngine(deps),
    async sync(account): Promise<SyncResult> {
      syncs.push(account.id);
      if (hold) await hold;
      return emptyResult(account.id);
    },
    async flushOutbox(id) {
      flushes.push(id);
      return { sent: 0, failed: 0 };
    },
    async pushPending(id) {
      pushes.push(id);
    },
    async dueOutgoing() {
      return due;
    },
    watch(account, news) {
      const w: FakeWatcher = { state: "idle", stopped: false, news, stop: () => (w.stopped = true) };
      (watchers[account.id] ??= []).push(w);
      return w;
    },
  });
  return {
    make,
    syncs,
    flushes,
    pushes,
    watchers,
    holdSyncs() {
      let release = () => {};
      hold = new Promise<void>((r) => (release = r));
      return () => {
        hold = null;
        release();
      };
    },
    setDue: (items: { id: number; account: string }[]) => (due = items),
  };
}

function recordingShell() {
  const calls: string[] = [];
  const shell: ControllerShell = {
    quitHook: async (on) => calls.push(`quit_hook ${on}`),
    quitNow: async () => calls.push("quit_now"),
    notify: async (title, body) => calls.push(`notify ${title} | ${body}`),
  };
  return { shell, calls };
}

let online = true;
let events: EventTarget;
let controller: AppController | null = null;

function make(accounts: MailAccount[], folders: Partial<MailFolder>[] = []) {
  const memory = memoryStore(accounts, folders);
  const engine = recordingEngine();
  const shell = recordingShell();
  const notices: string[] = [];
  controller = new AppController({
    store: memory.store,
    engine: engine.make,
    shell: shell.shell,
    events,
    online: () => online,
    notify: (title, body) => notices.push(`${title} | ${body}`),
  });
  return { controller, memory, engine, shell, notices };
}

/** Lets the timers run for `ms` and every promise they start settle. */
const pass = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
  online = true;
  events = new EventTarget();
});

afterEach(() => {
  controller?.stop();
  controller = null;
  vi.useRealTimers();
});

describe("the tick and the network", () => {
  it("syncs nothing and sends nothing while offline, then syncs all and restarts waiting watchers when online", async () => {
    online = false;
    const { controller, engine } = make([remote("a"), remote("b")]);
    engine.setDue([{ id: 1, account: "a" }]);
    await controller.start();
    await pass(3 * 60000);
    expect(engine.syncs).toEqual([]);
    expect(engine.flushes).toEqual([]);
    expect(engine.watchers.a).toHaveLength(1);

    engine.watchers.a![0]!.state = "waiting";
    online = true;
    events.dispatchEvent(new Event("online"));
    await pass();
    expect(engine.syncs).toEqual(["a", "b"]);
    expect(engine.watchers.a).toHaveLength(2);
    expect(engine.watchers.a![0]!.stopped).toBe(true);
    expect(engine.watchers.b).toHaveLength(1);
  });

  it("still reaches an account whose servers are on loopback while the system reports no network", async () => {
    online = false;
    const loop = remote("loop", {
      imap: { host: "127.0.0.1", port: 1143, security: "starttls", username: "u" },
      smtp: { host: "::1", port: 1587, security: "starttls", username: "u" },
    });
    const { controller, engine } = make([remote("far"), loop]);
    engine.setDue([
      { id: 1, account: "far" },
      { id: 2, account: "loop" },
    ]);
    await controller.start();
    await pass(60000);
    expect(engine.syncs).toEqual(["loop"]);
    expect(engine.flushes).toEqual(["loop"]);
  });

  it("syncs an account again only once its own interval has passed", async () => {
    const { controller, engine } = make([remote("slow", { every: 15 }), remote("plain")]);
    await controller.start();
    await pass();
    expect(engine.syncs).toEqual(["slow", "plain"]);
    engine.syncs.length = 0;
    await pass(14 * 60000);
    expect(engine.syncs).toEqual(["plain", "plain"]);
    engine.syncs.length = 0;
    await pass(60000);
    expect(engine.syncs.filter((id) => id === "slow")).toEqual(["slow"]);
    expect(controller.state("slow")).toEqual({ syncing: false, lastSync: Date.now(), error: null });
  });

  it("flushes due outbox items of accounts that are not syncing", async () => {
    const { controller, engine } = make([remote("a"), remote("b")]);
    engine.setDue([
      { id: 1, account: "a" },
      { id: 2, account: "b" },
      { id: 3, account: "gone" },
    ]);
    await controller.start();
    await pass();
    const release = engine.holdSyncs();
    controller.soon("b");
    await pass(60000);
    expect(controller.state("b").syncing).toBe(true);
    expect(engine.flushes).toEqual(["a"]);
    release();
  });

  it("records a failed sync's text and keeps the time of the last good one", async () => {
    const { controller } = make([remote("a")]);
    await controller.start();
    await pass();
    const good = controller.state("a").lastSync;
    expect(good).toBe(Date.now());
    controller.engine.sync = async () => {
      throw new Error("That server would not accept those details.");
    };
    await pass(60000 * 5);
    expect(controller.state("a")).toEqual({ syncing: false, lastSync: good, error: "That server would not accept those details." });
  });

  it("opens the store once and arms one tick when started, stopped and started again at once", async () => {
    const { controller, engine, memory } = make([remote("a")]);
    let inits = 0;
    memory.store.init = async () => {
      inits += 1;
      await new Promise((r) => setTimeout(r, 10));
    };
    const first = controller.start();
    controller.stop();
    const second = controller.start();
    await pass(10);
    await Promise.all([first, second]);
    expect(inits).toBe(1);
    await pass();
    engine.syncs.length = 0;
    await pass(5 * 60000);
    expect(engine.syncs).toEqual(["a"]);
    controller.stop();
    await pass(10 * 60000);
    expect(engine.syncs).toEqual(["a"]);
  });

  it("stops the tick, the watchers and pending work on stop", async () => {
    const { controller, engine } = make([remote("a")]);
    await controller.start();
    await pass();
    controller.soon("a");
    controller.stop();
    engine.syncs.length = 0;
    await pass(10 * 60000);
    expect(engine.syncs).toEqual([]);
    expect(engine.watchers.a![0]!.stopped).toBe(true);
  });
});

describe("soon and IDLE news", () => {
  it("syncs 1.5 s after soon, and not at all for an account removed meanwhile", async () => {
    const { controller, engine, memory } = make([remote("a"), remote("b")]);
    await controller.start();
    await pass();
    engine.syncs.length = 0;
    controller.soon("a");
    controller.soon("b");
    memory.remove("b");
    await pass(1499);
    expect(engine.syncs).toEqual([]);
    await pass(1);
    expect(engine.syncs).toEqual(["a"]);
  });

  it("looks again after a running pass when soon comes due during it", async () => {
    const { controller, engine } = make([remote("a")]);
    await controller.start();
    await pass();
    engine.syncs.length = 0;
    const release = engine.holdSyncs();
    void controller.sync((await controller.store.account<MailAccount>("a"))!);
    controller.soon("a");
    await pass(5000);
    expect(engine.syncs).toEqual(["a"]);
    release();
    await pass(1500);
    expect(engine.syncs).toEqual(["a", "a"]);
  });

  it("turns two signals 300 ms apart into one sync 400 ms after the second, and a signal during a sync into one more after it", async () => {
    const { controller, engine } = make([remote("a")]);
    await controller.start();
    await pass();
    engine.syncs.length = 0;
    const news = engine.watchers.a![0]!.news;
    news();
    await pass(300);
    news();
    await pass(399);
    expect(engine.syncs).toEqual([]);
    await pass(1);
    expect(engine.syncs).toEqual(["a"]);

    const release = engine.holdSyncs();
    controller.soon("a");
    await pass(1500);
    expect(engine.syncs).toEqual(["a", "a"]);
    news();
    await pass(2000);
    expect(engine.syncs).toEqual(["a", "a"]);
    release();
    await pass(400);
    expect(engine.syncs).toEqual(["a", "a", "a"]);
  });

  it("joins a second sync of an account into the running one", async () => {
    const { controller, engine } = make([remote("a")]);
    await controller.start();
    await pass();
    engine.syncs.length = 0;
    const release = engine.holdSyncs();
    const account = (await controller.store.account<MailAccount>("a"))!;
    const first = controller.sync(account);
    const second = controller.sync(account);
    expect(controller.state("a").syncing).toBe(true);
    release();
    expect(await second).toBe(await first);
    expect(engine.syncs).toEqual(["a"]);
    expect(await controller.sync(localAccount())).toBeNull();
  });
});

describe("quitting", () => {
  it("with an account that empties its Trash at quit: holds the quit, empties and pushes, then quits", async () => {
    const { controller, engine, memory, shell } = make(
      [remote("a", { emptyTrashDays: -1 }), remote("b")],
      [
        { account: "a", path: "Deleted", role: "trash", keep: 1 },
        { account: "b", path: "Trash", role: "trash", keep: 1 },
      ],
    );
    await controller.start();
    await pass();
    expect(shell.calls).toEqual(["quit_hook true"]);
    events.dispatchEvent(new Event("varnoke-quit"));
    await pass();
    expect(memory.emptied).toEqual(["a/Deleted"]);
    expect(engine.pushes).toEqual(["a"]);
    expect(shell.calls).toEqual(["quit_hook true", "quit_now"]);
  });

  it("without one: lets the shell quit on its own", async () => {
    const { controller, shell } = make([remote("a", { emptyTrashDays: 7 })]);
    await controller.start();
    await pass();
    expect(shell.calls).toEqual(["quit_hook false"]);
  });
});

describe("changes and reminders", () => {
  it("counts changes and calls listeners in order until they unsubscribe", () => {
    const { controller } = make([]);
    const heard: string[] = [];
    const offA = controller.subscribe(() => heard.push("a"));
    controller.subscribe(() => heard.push("b"));
    controller.changed();
    offA();
    controller.changed();
    expect(heard).toEqual(["a", "b", "b"]);
    expect(controller.version).toBe(2);
  });

  it("announces due reminders, one by its sender and several by their subjects", async () => {
    const { controller, memory, notices } = make([remote("a")]);
    memory.remind([{ id: 1, account: "a", from_name: null, from_addr: "x@y.z", subject: "Hi" }]);
    expect(await controller.remindDue()).toBe(1);
    memory.remind([
      { id: 1, account: "a", subject: "One" },
      { id: 2, account: "a", subject: "" },
      { id: 3, account: "a", subject: "Three" },
      { id: 4, account: "a", subject: "Four" },
    ]);
    expect(await controller.remindDue()).toBe(4);
    expect(await controller.remindDue()).toBe(0);
    expect(notices).toEqual(["Reminder: x@y.z | Hi", "4 reminders | One · (no subject) · Three"]);
  });
});
