/**
 * The main window's actions on messages: `runAction` (delete, erase, move,
 * junk, archive, with one Undo step), `moveOrCopy` (drops on folders and the
 * picker's choice), erasing for good and the tag keys. Everything reaches
 * the controller; the window's state comes in through `ActionContext`.
 */
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import type { AppControllerApi } from "../lib/controller/accessor";
import type { UndoStep } from "../lib/controller/appController";
import type { Learned } from "../lib/controller/operations";
import { errorText } from "../lib/errors/errorText";
import type { MailTag } from "../lib/marks";
import type { MailFolder, MessageRow, MoveRecord } from "../lib/store/types";
import type { ToastFn } from "../lib/ui";
import { folderDisplayName } from "../Sidebar/folders";
import type { EraseTarget } from "./DeleteQuestion";
import { countLabel } from "./mailView";
import { expandIds, nextSelection } from "./selection";

/** What `runAction` can do: a kind, or a move to a folder of the messages' own account. */
export type MailAction = "delete" | "erase" | "moveTo" | "copyTo" | "junk" | "notjunk" | "archive" | { path: string; name: string };

export interface PickerRequest {
  mode: "move" | "copy";
  ids: number[];
  from: { account: string; path: string } | null;
}

export interface ActionContext {
  controller: () => AppControllerApi;
  /** The ids the list shows, top to bottom. */
  order: () => readonly number[];
  groups: () => ReadonlyMap<number, readonly number[]>;
  selection: () => readonly number[];
  select: (ids: number[]) => void;
  accounts: () => readonly MailAccount[];
  tags: () => readonly MailTag[];
  toast: ToastFn;
  openPicker: (request: PickerRequest) => void;
  askErase: (target: EraseTarget) => void;
}

const present = (r: MessageRow | null): r is MessageRow => r !== null;

function readRows(c: AppControllerApi, ids: readonly number[]): Promise<MessageRow[]> {
  return Promise.all(ids.map((id) => c.store.get(id))).then((rows) => rows.filter(present));
}

export interface MailActions {
  runAction(action: MailAction, ids?: readonly number[]): Promise<void>;
  moveOrCopy(ids: readonly number[], accountId: string, folder: MailFolder, mode: "move" | "copy"): Promise<void>;
  erase(target: EraseTarget): Promise<void>;
  /** Runs the undo step when one is set (Ctrl+Z). */
  undo(): Promise<void>;
  /** Tag key 1 to 9 toggles that tag, 0 takes every tag off. */
  tagKey(digit: number): Promise<void>;
}

export function mailActions(ctx: ActionContext): MailActions {
  const c = () => ctx.controller();

  const runStep = async (step: UndoStep) => {
    try {
      await step.run();
    } catch (e) {
      ctx.toast(errorText(e), "err");
    }
  };

  /** Makes the undo step of a move, sets it as the window's one step and returns it. */
  const setUndo = (label: string, moved: readonly MoveRecord[], learned: readonly Learned[]): UndoStep | null => {
    const controller = c();
    if (moved.length === 0) {
      controller.undo = null;
      return null;
    }
    const step: UndoStep = {
      label,
      run: async () => {
        await controller.putBack(moved);
        if (learned.length > 0) await controller.unmarkJunk(learned);
        const back = await readRows(controller, moved.map((r) => r.id));
        ctx.select(back.map((r) => r.id));
      },
    };
    controller.undo = step;
    return step;
  };

  const runAction: MailActions["runAction"] = async (action, given) => {
    const ids = expandIds(given ?? ctx.selection(), ctx.groups());
    if (ids.length === 0) return;
    const controller = c();
    try {
      if (action === "erase") {
        ctx.askErase({ ids });
        return;
      }
      if (action === "moveTo" || action === "copyTo") {
        const rows = await readRows(controller, ids);
        const first = rows[0];
        const shared = first != null && rows.every((r) => r.account === first.account && r.folder === first.folder);
        ctx.openPicker({ mode: action === "moveTo" ? "move" : "copy", ids, from: shared ? { account: first.account, path: first.folder } : null });
        return;
      }
      const next = nextSelection(ctx.order(), ids);
      let label: string;
      let moved: readonly MoveRecord[];
      let learned: readonly Learned[] = [];
      if (action === "delete") {
        const out = await controller.remove(ids);
        label = out.to === "archive" ? "Archived" : out.to === "deleted" ? "Deleted for good" : "Moved to Trash";
        moved = out.moved;
      } else if (action === "junk" || action === "notjunk") {
        const out = await controller.markJunk(ids, action === "junk");
        if (out.moved.length === 0) {
          ctx.toast(`This mailbox has no ${action === "junk" ? "Junk" : "Inbox"} folder`, "err");
          return;
        }
        label = action === "junk" ? "Moved to Junk" : "Moved to the Inbox";
        moved = out.moved;
        learned = out.learned;
      } else if (action === "archive") {
        const out = await controller.moveToRole(ids, "archive");
        if (out.moved.length === 0) {
          ctx.toast("This mailbox has no Archive folder", "err");
          return;
        }
        label = "Archived";
        moved = out.moved;
      } else {
        moved = await controller.move(ids, action.path);
        label = `Moved to ${action.name}`;
      }
      ctx.select(next == null ? [] : [next]);
      const step = setUndo(label, moved, learned);
      const undo = step
        ? async () => {
            if (controller.undo === step) controller.undo = null;
            await step.run();
          }
        : undefined;
      ctx.toast(countLabel(ids.length, label), "ok", undo);
    } catch (e) {
      ctx.toast(errorText(e), "err");
    }
  };

  const moveOrCopy: MailActions["moveOrCopy"] = async (ids, accountId, folder, mode) => {
    const controller = c();
    try {
      const rows = await readRows(controller, ids);
      if (rows.length === 0) return;
      const name = folderDisplayName(folder, accountId !== LOCAL_ID);
      if (mode === "move" && rows.every((r) => r.account === accountId)) {
        const moving = rows.filter((r) => r.folder !== folder.path).map((r) => r.id);
        if (moving.length > 0) await runAction({ path: folder.path, name }, moving);
        return;
      }
      const account = ctx.accounts().find((a) => a.id === accountId);
      const elsewhere = rows.some((r) => r.account !== accountId);
      const destination = elsewhere && account ? `${name} in ${accountLabel(account)}` : name;
      const what = rows.length === 1 ? "the message" : `${rows.length} messages`;
      ctx.toast(`${mode === "move" ? "Moving" : "Copying"} ${what} to ${destination}…`);
      const next = nextSelection(ctx.order(), rows.map((r) => r.id));
      const out = await controller.transfer(rows.map((r) => r.id), accountId, folder.path, mode);
      const count = out.moved.length + out.copied;
      if (mode === "move" && count > 0) ctx.select(next == null ? [] : [next]);
      const done = mode === "move" ? "Moved" : "Copied";
      if (out.error) ctx.toast(count > 0 ? `${done} ${count} of ${rows.length} to ${destination}; then: ${out.error}` : out.error, "err");
      else if (count > 0) ctx.toast(countLabel(count, `${done} to ${destination}`));
    } catch (e) {
      ctx.toast(errorText(e), "err");
    }
  };

  const erase: MailActions["erase"] = async (target) => {
    const controller = c();
    try {
      let count: number;
      if ("ids" in target) {
        const next = nextSelection(ctx.order(), target.ids);
        count = await controller.erase(target.ids);
        ctx.select(next == null ? [] : [next]);
      } else {
        count = await controller.emptyFolder(target.account, target.path);
        ctx.select([]);
      }
      controller.undo = null;
      ctx.toast(countLabel(count, "Deleted for good"));
    } catch (e) {
      ctx.toast(errorText(e), "err");
    }
  };

  const undo: MailActions["undo"] = async () => {
    const controller = c();
    const step = controller.undo;
    if (!step) return;
    controller.undo = null;
    await runStep(step);
  };

  const tagKey: MailActions["tagKey"] = async (digit) => {
    const controller = c();
    const ids = expandIds(ctx.selection(), ctx.groups());
    if (ids.length === 0) return;
    try {
      if (digit === 0) {
        await controller.untagAll(ids);
        return;
      }
      const tag = ctx.tags()[digit - 1];
      if (!tag) return;
      const key = tag.key.toLowerCase();
      const rows = await readRows(controller, ids);
      const all = rows.length > 0 && rows.every((r) => (r.tags ?? "").includes(` ${key} `));
      await controller.tag(ids, tag.key, !all);
      ctx.toast(all ? `${tag.name} taken off` : `Tagged ${tag.name}`);
    } catch (e) {
      ctx.toast(errorText(e), "err");
    }
  };

  return { runAction, moveOrCopy, erase, undo, tagKey };
}
