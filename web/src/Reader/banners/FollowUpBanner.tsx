/** A sent message that asked something and has had no answer for a while. */
import { Clock } from "lucide-react";
import { appController, errorText } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { useData } from "../../lib/data/useData";
import type { MessageRow } from "../../lib/store/types";
import { useToast } from "../../lib/ui";
import { Note, NoteButton } from "./Note";

const DAY_MS = 24 * 60 * 60 * 1000;
const WINDOW_LIMIT = 1000;

async function waiting(id: number): Promise<{ id: number; waiting: boolean }> {
  const window = await appController().followUpWindow();
  if (!window) return { id, waiting: false };
  const rows = await appController().store.list({ followUp: window, limit: WINDOW_LIMIT });
  return { id, waiting: rows.some((r) => r.id === id || r.members?.includes(id)) };
}

export function FollowUpBanner({ row, onFollowUp }: { row: MessageRow; onFollowUp: () => void }) {
  const toast = useToast();
  const asks = row.asks === 1 && !row.follow_done;
  const { data } = useData(() => (asks ? waiting(row.id) : Promise.resolve({ id: row.id, waiting: false })), [row.id, asks], { id: -1, waiting: false }, [
    scope.message(row.id),
    scope.settings("extras:prefs"),
  ]);
  if (!asks || data.id !== row.id || !data.waiting) return null;
  const days = Math.max(0, Math.floor((Date.now() - row.date) / DAY_MS));
  const dismiss = async () => {
    try {
      await appController().store.dismissFollowUp([row.id]);
      appController().changed();
      toast("It will not be brought back again");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <Note
      label="Follow Up"
      icon={<Clock size={15} />}
      actions={
        <>
          <NoteButton onClick={onFollowUp}>Follow up</NoteButton>
          <NoteButton onClick={() => void dismiss()}>Dismiss</NoteButton>
        </>
      }
    >
      No answer in {days} days.
    </Note>
  );
}
