/** The open message's conversation is muted. */
import { BellOff } from "lucide-react";
import { appController, errorText } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { useData } from "../../lib/data/useData";
import { isMuted, setMuted } from "../../lib/marks";
import type { MessageRow } from "../../lib/store/types";
import { useToast } from "../../lib/ui";
import { Note, NoteButton } from "./Note";

export const MUTED_SCOPE = scope.settings("muted");

export function MutedNote({ row }: { row: MessageRow }) {
  const toast = useToast();
  const key = `${row.id}\u0000${row.thread_key ?? ""}\u0000${row.message_id ?? ""}`;
  const { data } = useData(
    async () => ({ key, muted: await isMuted(appController().store.sql, row) }),
    [key],
    { key: "", muted: false },
    [scope.message(row.id), MUTED_SCOPE],
  );
  if (data.key !== key || !data.muted) return null;
  const unmute = async () => {
    try {
      await setMuted(appController().store.sql, row, false);
      appController().changed();
      toast("Conversation unmuted");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <Note label="Muted" icon={<BellOff size={15} />} actions={<NoteButton onClick={() => void unmute()}>Unmute</NoteButton>}>
      This conversation is muted: what comes in it gives no notification.
    </Note>
  );
}
