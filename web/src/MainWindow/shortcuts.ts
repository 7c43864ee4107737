/** The Mail tab's keys: which key does what, and when keys are left alone. */
import { useEffect, useRef } from "react";
import { LayerStack } from "../lib/ui";

export type ShortcutCommand =
  | { do: "delete" }
  | { do: "erase" }
  | { do: "undo" }
  | { do: "selectAll" }
  | { do: "print" }
  | { do: "junk" }
  | { do: "down" }
  | { do: "up" }
  | { do: "clear" }
  | { do: "tag"; digit: number };

/** Whether the key goes somewhere that takes typing, or into a dialog. */
export function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role=dialog]")) return true;
  return target instanceof HTMLElement && target.isContentEditable === true;
}

/** The command of a key press, given how many messages are selected; null when the key does nothing. */
export function shortcutFor(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">, count: number): ShortcutCommand | null {
  const cmd = e.ctrlKey || e.metaKey;
  const selected = count > 0;
  const key = e.key;
  if (key === "Backspace" || key === "Delete") return selected ? { do: e.shiftKey ? "erase" : "delete" } : null;
  if (cmd && !e.shiftKey && key.toLowerCase() === "z") return { do: "undo" };
  if (cmd && !e.shiftKey && key.toLowerCase() === "a") return { do: "selectAll" };
  if (cmd && !e.shiftKey && key.toLowerCase() === "p") return count === 1 ? { do: "print" } : null;
  if (cmd && e.shiftKey && key.toLowerCase() === "j") return selected ? { do: "junk" } : null;
  if (!cmd && key === "ArrowDown") return { do: "down" };
  if (!cmd && key === "ArrowUp") return { do: "up" };
  if (key === "Escape") return selected ? { do: "clear" } : null;
  if (!cmd && !e.altKey && /^[0-9]$/.test(key)) return selected ? { do: "tag", digit: Number(key) } : null;
  return null;
}

/** The neighbour to select by an arrow key: after or before the last selected, stopping at the ends. */
export function arrowTarget(order: readonly number[], selection: readonly number[], down: boolean): number | null {
  if (order.length === 0) return null;
  const last = selection[selection.length - 1];
  const at = last == null ? -1 : order.indexOf(last);
  if (at < 0) return order[0]!;
  const next = down ? Math.min(at + 1, order.length - 1) : Math.max(at - 1, 0);
  return order[next]!;
}

/**
 * Listens to keys on the window while `active()` says so. Keys typed into
 * fields or dialogs, keys already taken by a menu or dialog, and keys while
 * any layer is open do nothing.
 */
export function useShortcuts(active: () => boolean, selected: () => number, run: (command: ShortcutCommand) => void): void {
  const live = useRef({ active, selected, run });
  live.current = { active, selected, run };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { active: on, selected: has, run: go } = live.current;
      if (e.defaultPrevented || !on() || typingTarget(e.target) || LayerStack.layers().length > 0) return;
      const command = shortcutFor(e, has());
      if (!command) return;
      if (command.do !== "clear") e.preventDefault();
      go(command);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
