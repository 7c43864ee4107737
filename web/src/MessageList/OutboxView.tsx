/** The Outbox: every queued message of every account, with sending, retrying, editing and discarding. */
import { useState } from "react";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import type { OutboxItem } from "../lib/controller/engine";
import { useData } from "../lib/data/useData";
import { errorText } from "../lib/errors/errorText";
import { EmptyState, useToast } from "../lib/ui";
import { shortWhen } from "./rowText";

export interface OutboxViewProps {
  onOpenDraft(id: number): void;
}

type ItemState = { text: string; failed: boolean; scheduled: boolean };

export function itemState(item: Pick<OutboxItem, "failed" | "send_at">, now: number = Date.now()): ItemState {
  if (item.failed) return { text: "Not sent", failed: true, scheduled: false };
  if (item.send_at != null && item.send_at > now) return { text: `Goes ${shortWhen(item.send_at)}`, failed: false, scheduled: true };
  return { text: "Waiting", failed: false, scheduled: false };
}

export function OutboxView({ onOpenDraft }: OutboxViewProps) {
  const toast = useToast();
  const items = useData(() => appController().outbox(), [], [] as OutboxItem[], [scope.outbox()]);
  const [busy, setBusy] = useState<number | null>(null);

  const act = async (item: OutboxItem, run: () => Promise<void>) => {
    setBusy(item.id);
    try {
      await run();
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(null);
    }
  };
  const changed = (item: OutboxItem) => appController().changed(scope.outbox(item.account));

  const sendNow = (item: OutboxItem) =>
    act(item, async () => {
      const c = appController();
      await c.reschedule(item.id, Date.now());
      changed(item);
      await c.engine.flushOutbox(item.account).catch(() => undefined);
      changed(item);
      const still = (await c.outbox(item.account)).some((o) => o.id === item.id);
      if (still) toast("Not sent yet — it stays in the Outbox", "err");
      else toast("Sent");
    });
  const retry = (item: OutboxItem) =>
    act(item, async () => {
      await appController().retryOutgoing(item.id);
      changed(item);
      appController().soon(item.account);
    });
  const edit = (item: OutboxItem) =>
    act(item, async () => {
      const draft = await appController().takeBack(item.id);
      if (!draft) toast("It has been sent already", "err");
      else onOpenDraft(draft.id);
    });
  const discard = (item: OutboxItem) =>
    act(item, async () => {
      await appController().discardOutgoing(item.id);
      changed(item);
    });

  if (items.data.length === 0) {
    return items.loading ? null : <EmptyState title="Nothing waiting to be sent." className="flex-1 border-t border-line" />;
  }
  return (
    <ul aria-label="Outbox" className="panel-scroll min-h-0 flex-1 overflow-y-auto border-t border-line">
      {items.data.map((item) => {
        const state = itemState(item);
        const subject = item.mail.subject?.trim() || "(no subject)";
        return (
          <li key={item.id} aria-label={subject} className="border-b border-line px-3 py-2.5 text-sm">
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate font-medium text-body">{subject}</span>
              <span className={state.failed ? "t-micro shrink-0 font-medium text-red-600 dark:text-red-400" : "t-micro shrink-0 text-muted"}>
                {state.text}
              </span>
            </div>
            <div className="t-meta truncate">To {item.mail.to.map((a) => a.address).join(", ")}</div>
            {item.error && <div className="t-meta mt-0.5 text-red-600 dark:text-red-400">{item.error}</div>}
            <div className="mt-1.5 flex flex-wrap gap-1.5">
              {state.scheduled ? (
                <button type="button" className="btn-outline h-7 px-2.5 text-xs" disabled={busy === item.id} onClick={() => void sendNow(item)}>
                  Send now
                </button>
              ) : (
                <button type="button" className="btn-outline h-7 px-2.5 text-xs" disabled={busy === item.id} onClick={() => void retry(item)}>
                  Try again now
                </button>
              )}
              <button
                type="button"
                className="btn-ghost h-7 px-2.5 text-xs"
                title="Back to Drafts, to change it"
                disabled={busy === item.id}
                onClick={() => void edit(item)}
              >
                Edit
              </button>
              <button type="button" className="btn-ghost h-7 px-2.5 text-xs text-red-600" disabled={busy === item.id} onClick={() => void discard(item)}>
                Discard
              </button>
            </div>
          </li>
        );
      })}
    </ul>
  );
}
