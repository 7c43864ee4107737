// @vitest-environment jsdom
/**
 * Scoped change events: with the loaders of ten screens mounted, an
 * operation reruns exactly the loaders that read what it touched.
 */
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { localAccount, type MailAccount } from "../accounts/account";
import { useData } from "../data/useData";
import { emptyResult } from "../engine/result";
import type { MailStore } from "../store/mailStore";
import type { MoveRecord } from "../store/types";
import { idleController, setAppController } from "./accessor";
import { AppController } from "./appController";
import { scope, touches, type ScopeKey } from "./changes";
import { placeholderEngine } from "./testing/placeholderEngine";

const rows: Record<number, { id: number; account: string; folder: string }> = {
  5: { id: 5, account: "a", folder: "INBOX" },
  6: { id: 6, account: "b", folder: "INBOX" },
};

function remote(id: string): MailAccount {
  return { ...localAccount(0), id, kind: "imap", address: `${id}@example.org`, imap: { host: "h", port: 993, security: "tls", username: id } };
}

function memoryStore() {
  const accounts = [localAccount(0), remote("a"), remote("b")];
  return {
    accounts: async () => accounts,
    account: async (id: string) => accounts.find((a) => a.id === id) ?? null,
    folders: async () => [],
    get: async (id: number) => rows[id] ?? null,
    needUids: async () => [],
    setFlag: async () => {},
    move: async (ids: readonly number[], to: string): Promise<MoveRecord[]> =>
      ids.map((id) => ({ id, account: rows[id]!.account, from: rows[id]!.folder, to, uid: 1, uidvalidity: 1, file: null })),
  } as unknown as MailStore;
}

/** The loaders of ten screens, by name, with what each reads. */
const LOADERS: [string, ScopeKey[]][] = [
  ["account list", [scope.accounts()]],
  ["sidebar of a", [scope.account("a")]],
  ["sidebar of b", [scope.account("b")]],
  ["list of a/INBOX", [scope.folder("a", "INBOX")]],
  ["list of a/Archive", [scope.folder("a", "Archive")]],
  ["list of b/INBOX", [scope.folder("b", "INBOX")]],
  ["search in every folder", [scope.folder()]],
  ["reader of message 5", [scope.message(5)]],
  ["outbox of a", [scope.outbox("a")]],
  ["settings", [scope.settings("prefs")]],
];

function Screens({ runs }: { runs: string[] }) {
  return (
    <>
      {LOADERS.map(([name, reads]) => (
        <Screen key={name} name={name} reads={reads} runs={runs} />
      ))}
    </>
  );
}

function Screen({ name, reads, runs }: { name: string; reads: ScopeKey[]; runs: string[] }) {
  useData(
    async () => {
      runs.push(name);
      return name;
    },
    [],
    "",
    reads,
  );
  return null;
}

let controller: AppController | null = null;

afterEach(() => {
  controller?.stop();
  controller = null;
  cleanup();
  setAppController(idleController());
});

async function mounted() {
  controller = new AppController({
    store: memoryStore(),
    engine: (deps) => ({ ...placeholderEngine(deps), sync: async (account) => ({ ...emptyResult(account.id), changed: ["INBOX"] }) }),
    events: new EventTarget(),
    online: () => true,
    shell: { quitHook: async () => null, quitNow: async () => null, notify: async () => null },
  });
  setAppController(controller);
  const runs: string[] = [];
  render(<Screens runs={runs} />);
  await act(async () => {});
  expect(runs).toHaveLength(LOADERS.length);
  runs.length = 0;
  return { controller, runs };
}

describe("scoped change events", () => {
  const cases: [string, (c: AppController) => Promise<unknown>, string[]][] = [
    [
      "marking one message read",
      (c) => c.setFlag([5], "seen", true),
      ["sidebar of a", "list of a/INBOX", "search in every folder", "reader of message 5"],
    ],
    [
      "moving one message to another folder",
      (c) => c.move([5], "Archive"),
      ["sidebar of a", "list of a/INBOX", "list of a/Archive", "search in every folder", "reader of message 5"],
    ],
    [
      "a sync that brought new mail into one folder",
      async (c) => c.sync((await c.store.account<MailAccount>("a"))!),
      ["sidebar of a", "list of a/INBOX", "search in every folder"],
    ],
    ["a stored setting", async (c) => c.changed(scope.settings("prefs")), ["settings"]],
    ["a change of everything", async (c) => c.changed(), LOADERS.map(([name]) => name)],
  ];

  it.each(cases)("%s reruns only the loaders that read it", async (_what, change, expected) => {
    const { controller, runs } = await mounted();
    await act(async () => {
      await change(controller);
    });
    expect([...runs].sort()).toEqual([...expected].sort());
  });

  it("covers longer keys by shorter ones, never siblings", () => {
    expect(touches([scope.folder("a")], [scope.folder("a", "INBOX")])).toBe(true);
    expect(touches([scope.folder("a", "INBOX")], [scope.folder("a")])).toBe(true);
    expect(touches([scope.folder("a", "INBOX")], [scope.folder("a", "INBOX/Sub")])).toBe(false);
    expect(touches([scope.account("a")], [scope.folder("a", "INBOX")])).toBe(false);
  });
});
