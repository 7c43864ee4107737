/**
 * Takes what other programs handed to the app (email links, files) and
 * opens a new message with them. While a message is being written the
 * items wait in the shell, and open as soon as it is closed.
 */
import { useEffect, useRef } from "react";
import { isDesktop, type Taken } from "../lib/bridge/native";
import { appController, errorText } from "../lib/controller/accessor";
import type { ComposeStart } from "../lib/mime/reply";
import { useToast, type ToastFn } from "../lib/ui";
import { filesStart, parseMailto } from "../Composer/starts";

export interface HandoffReceiverProps {
  /** A composer is open: items wait. */
  composerOpen: boolean;
  /** The main window's opener; it says so itself when no mailbox can send. */
  openComposer: (start: ComposeStart) => unknown;
}

export const WAITING_TEXT = "It opens in a new message when you close this one.";

/** The failure of one file as shown: the shell's text, which names the file, or the name and the text. */
function failureOf(name: string, e: unknown): string {
  const text = errorText(e);
  return text.includes(name) ? text : `${name}: ${text}`;
}

/** Opens what was taken; answers whether a composer was asked for. */
export async function openTaken(taken: Taken, openComposer: HandoffReceiverProps["openComposer"], toast: ToastFn): Promise<boolean> {
  const read: { name: string; bytes: Uint8Array }[] = [];
  const failed: string[] = [];
  // A file that cannot be read (gone, too big) does not hold back the others.
  for (const file of taken.files) {
    try {
      read.push({ name: file.name, bytes: await appController().handoffRead(file.id) });
    } catch (e) {
      failed.push(failureOf(file.name, e));
    }
  }
  if (failed.length > 0) toast(failed.join(" "), "err");
  const starts = taken.urls.map(parseMailto).filter((s): s is ComposeStart => s != null);
  if (starts.length === 0 && read.length === 0) return false;
  const start = starts[0] ?? filesStart([]);
  if (read.length > 0) start.attachments = filesStart(read).attachments;
  if (starts.length > 1) toast(`${starts.length} email links came at once; only the first is open.`);
  await openComposer(start);
  return true;
}

export function HandoffReceiver({ composerOpen, openComposer }: HandoffReceiverProps) {
  const toast = useToast();
  const latest = useRef({ openComposer, toast });
  latest.current = { openComposer, toast };

  useEffect(() => {
    if (!isDesktop()) return;
    let running = false;
    let again = false;
    const run = async (): Promise<void> => {
      if (running) {
        again = true;
        return;
      }
      running = true;
      again = false;
      let opened = false;
      try {
        const taken = await appController().handoffTake();
        if (taken.urls.length > 0 || taken.files.length > 0) {
          opened = await openTaken(taken, latest.current.openComposer, latest.current.toast);
        }
      } catch (e) {
        latest.current.toast(errorText(e), "err");
      }
      running = false;
      if (again && !opened) await run();
    };
    const onHandoff = () => {
      if (composerOpen) latest.current.toast(WAITING_TEXT);
      else void run();
    };
    window.addEventListener("varnoke-handoff", onHandoff);
    if (!composerOpen) void run();
    return () => window.removeEventListener("varnoke-handoff", onHandoff);
  }, [composerOpen]);

  return null;
}
