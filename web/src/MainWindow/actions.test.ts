import { describe, expect, it, vi } from "vitest";
import type { AppControllerApi } from "../lib/controller/accessor";
import type { MailAccount } from "../lib/accounts/account";
import type { MailFolder, MessageRow, MoveRecord } from "../lib/store/types";
import { mailActions, type ActionContext } from "./actions";

type Toasted = { msg: string; tone: string; undo?: () => Promise<unknown> };

const row = (id: number, account = "a", folder = "INBOX", tags: string | null = null) => ({ id, account, folder, tags, seen: true }) as MessageRow;
const record = (id: number): MoveRecord => ({ id, account: "a", from: "INBOX", to: "Trash", uid: id, uidvalidity: 1, file: null });
const folder = (path: string, account = "a") => ({ account, path, name: path, role: null, delimiter: "/" }) as MailFolder;

/** A controller whose store knows `rows` and whose operations are spies. */
function fakeController(rows: MessageRow[], over: Partial<AppControllerApi> = {}) {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const c = {
    undo: null,
    store: { get: async (id: number) => byId.get(id) ?? null },
    remove: vi.fn(async (ids: readonly number[]) => ({ to: "trash" as const, moved: ids.map(record) })),
    putBack: vi.fn(async () => {}),
    unmarkJunk: vi.fn(async () => {}),
    erase: vi.fn(async (ids: readonly number[]) => ids.length),
    markJunk: vi.fn(async () => ({ moved: [], missing: 1, to: "junk" as const, learned: [] })),
    transfer: vi.fn(async () => ({ moved: [], copied: 1, error: "The server hung up." })),
    tag: vi.fn(async () => {}),
    ...over,
  };
  return c as unknown as AppControllerApi & typeof c;
}

function setUp(c: AppControllerApi, order = [1, 2, 3], selection = [2]) {
  const toasts: Toasted[] = [];
  let selected = selection;
  const ctx: ActionContext = {
    controller: () => c,
    order: () => order,
    groups: () => new Map([[2, [2, 4]]]),
    selection: () => selected,
    select: (ids) => (selected = ids),
    accounts: () => [{ id: "a", label: "Work", address: "w@x" } as MailAccount, { id: "b", label: "Home", address: "h@x" } as MailAccount],
    tags: () => [{ key: "$label1", name: "Important", colour: "#f00" }],
    toast: (msg, tone = "ok", undo) => void toasts.push({ msg, tone, undo }),
    openPicker: vi.fn(),
    askErase: vi.fn(),
  };
  return { actions: mailActions(ctx), toasts, selection: () => selected, ctx };
}

describe("runAction", () => {
  it("deletes the whole conversation, selects the next row, and its one Undo step runs once", async () => {
    const c = fakeController([row(1), row(2), row(3), row(4)]);
    const { actions, toasts, selection } = setUp(c);
    await actions.runAction("delete");
    expect(c.remove).toHaveBeenCalledWith([2, 4]);
    expect(selection()).toEqual([3]);
    expect(toasts).toMatchObject([{ msg: "Moved to Trash — 2 messages", tone: "ok" }]);
    expect(c.undo?.label).toBe("Moved to Trash");

    await toasts[0]!.undo!();
    expect(c.putBack).toHaveBeenCalledTimes(1);
    expect(c.undo).toBeNull();
    expect(selection()).toEqual([2, 4]);
    await actions.undo();
    expect(c.putBack).toHaveBeenCalledTimes(1);
  });

  it("erasing for good clears the Undo step", async () => {
    const c = fakeController([row(1), row(2), row(3), row(4)]);
    const { actions, ctx } = setUp(c);
    await actions.runAction("delete");
    await actions.runAction("erase", [2]);
    expect(ctx.askErase).toHaveBeenCalledWith({ ids: [2, 4] });
    await actions.erase({ ids: [2, 4] });
    expect(c.undo).toBeNull();
    await actions.undo();
    expect(c.putBack).not.toHaveBeenCalled();
  });

  it("says when there is no Junk folder and keeps the selection", async () => {
    const c = fakeController([row(1), row(2), row(4)]);
    const { actions, toasts, selection } = setUp(c);
    await actions.runAction("junk");
    expect(toasts).toEqual([{ msg: "This mailbox has no Junk folder", tone: "err", undo: undefined }]);
    expect(selection()).toEqual([2]);
  });

  it("shows a failure's text and changes nothing", async () => {
    const c = fakeController([row(2)], { remove: vi.fn(async () => Promise.reject(new Error("disk full"))) });
    const { actions, toasts, selection } = setUp(c);
    await actions.runAction("delete");
    expect(toasts).toMatchObject([{ msg: "disk full", tone: "err" }]);
    expect(selection()).toEqual([2]);
  });
});

describe("moveOrCopy", () => {
  it("reports how far a transfer to another mailbox got before it failed", async () => {
    const c = fakeController([row(1), row(3)]);
    const { actions, toasts, selection } = setUp(c, [1, 2, 3], [1]);
    await actions.moveOrCopy([1, 3], "b", folder("Saved", "b"), "move");
    expect(c.transfer).toHaveBeenCalledWith([1, 3], "b", "Saved", "move");
    expect(toasts.map((t) => [t.msg, t.tone])).toEqual([
      ["Moving 2 messages to Saved in Home…", "ok"],
      ["Moved 1 of 2 to Saved in Home; then: The server hung up.", "err"],
    ]);
    expect(selection()).toEqual([2]);
  });

  it("moves within the mailbox through runAction, leaving rows already there alone", async () => {
    const move = vi.fn(async (ids: readonly number[]) => ids.map(record));
    const c = fakeController([row(1), row(3, "a", "Saved")], { move });
    const { actions, toasts } = setUp(c, [1, 2, 3], [1]);
    await actions.moveOrCopy([1, 3], "a", folder("Saved"), "move");
    expect(move).toHaveBeenCalledWith([1], "Saved");
    expect(toasts[0]).toMatchObject({ msg: "Moved to Saved", tone: "ok" });
    expect(toasts[0]!.undo).toBeTypeOf("function");
  });
});

describe("tag keys", () => {
  it.each([
    ["puts the tag on when some message lacks it", [" $label1 ", null], true, "Tagged Important"],
    ["takes it off when every message has it", [" $label1 ", " $label1 work "], false, "Important taken off"],
  ])("%s", async (_, tags, on, text) => {
    const c = fakeController([row(2, "a", "INBOX", tags[0]!), row(4, "a", "INBOX", tags[1]!)]);
    const { actions, toasts } = setUp(c);
    await actions.tagKey(1);
    expect(c.tag).toHaveBeenCalledWith([2, 4], "$label1", on);
    expect(toasts[0]?.msg).toBe(text);
  });

  it("does nothing for a digit without a tag", async () => {
    const c = fakeController([row(2), row(4)]);
    const { actions, toasts } = setUp(c);
    await actions.tagKey(3);
    expect(c.tag).not.toHaveBeenCalled();
    expect(toasts).toEqual([]);
  });
});
