/** The offer to leave the mailing list a message came from, as a small question and answer. */
import { useEffect, useState } from "react";
import { ListX } from "lucide-react";
import { appController, errorText } from "../../lib/controller/accessor";
import type { ParsedMessage } from "../../lib/mime/parseMessage";
import { readUnsubscribe, type UnsubscribeInfo } from "../../lib/senders";
import type { MessageRow } from "../../lib/store/types";
import { Spinner, useToast } from "../../lib/ui";
import { messageHeaders } from "./headers";
import { Note, NoteButton } from "./Note";

type Step = "offer" | "confirm" | "busy" | "done";

const asked = new EventTarget();

/** What the reader's "Unsubscribe…" does: the banner of that message asks its question. */
export function askUnsubscribe(id: number): void {
  asked.dispatchEvent(new CustomEvent("ask", { detail: id }));
}

/** The list's ways out, read from the message's headers, or null. */
export function unsubscribeInfo(parsed: ParsedMessage | null): UnsubscribeInfo | null {
  return parsed ? readUnsubscribe(messageHeaders(parsed)) : null;
}

/** How leaving works, in the words of the question. */
export function unsubscribeWay(info: UnsubscribeInfo): string {
  if (info.oneClick) return "The list is asked to take you off; nothing opens.";
  if (info.mailto) return `An email goes to ${info.mailto.address} asking to take you off.`;
  return "Its page opens in your browser.";
}

export function UnsubscribeBanner({ row, info }: { row: MessageRow; info: UnsubscribeInfo }) {
  const toast = useToast();
  const [state, setState] = useState<{ id: number; step: Step }>({ id: row.id, step: "offer" });
  const step = state.id === row.id ? state.step : "offer";
  const go = (next: Step) => setState({ id: row.id, step: next });

  useEffect(() => {
    const onAsk = (e: Event) => {
      if ((e as CustomEvent<number>).detail === row.id) setState((s) => (s.id === row.id && s.step !== "offer" ? s : { id: row.id, step: "confirm" }));
    };
    asked.addEventListener("ask", onAsk);
    return () => asked.removeEventListener("ask", onAsk);
  }, [row.id]);

  const leave = async () => {
    go("busy");
    try {
      const how = await appController().unsubscribe(row, info);
      toast(how === "opened" ? "Opened the list’s page" : "You asked to be taken off this list");
      go("done");
    } catch (e) {
      go("confirm");
      toast(errorText(e), "err");
    }
  };

  if (step === "done") {
    return (
      <Note label="Mailing list" icon={<ListX size={15} />}>
        You asked to be taken off this list.
      </Note>
    );
  }
  if (step === "offer") {
    return (
      <Note label="Mailing list" icon={<ListX size={15} />} actions={<NoteButton onClick={() => go("confirm")}>Unsubscribe</NoteButton>}>
        This message is from a mailing list.
      </Note>
    );
  }
  const busy = step === "busy";
  return (
    <Note
      label="Mailing list"
      icon={<ListX size={15} />}
      actions={
        <>
          {busy && <Spinner />}
          <NoteButton disabled={busy} busy={busy} onClick={() => void leave()}>
            Unsubscribe
          </NoteButton>
          <NoteButton disabled={busy} onClick={() => go("offer")}>
            Cancel
          </NoteButton>
        </>
      }
    >
      Leave this list? {unsubscribeWay(info)}
    </Note>
  );
}
