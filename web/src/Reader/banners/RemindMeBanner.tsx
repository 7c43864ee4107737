/** A reminder on the open message: when it comes back, or when it came back. */
import { AlarmClock } from "lucide-react";
import { appController, errorText } from "../../lib/controller/accessor";
import { shortWhen } from "../../lib/format/format";
import type { MessageRow } from "../../lib/store/types";
import { useToast } from "../../lib/ui";
import { Note, NoteButton } from "./Note";

export function RemindMeBanner({ row }: { row: MessageRow }) {
  const toast = useToast();
  if (row.remind_at != null) {
    const takeOff = async () => {
      try {
        await appController().remind([row.id], null);
        toast("Reminder taken off");
      } catch (e) {
        toast(errorText(e), "err");
      }
    };
    return (
      <Note label="Remind Me" icon={<AlarmClock size={15} />} actions={<NoteButton onClick={() => void takeOff()}>Take the reminder off</NoteButton>}>
        Remind Me: it comes back {shortWhen(row.remind_at)}. Until then it is only here and in Remind Me.
      </Note>
    );
  }
  if (row.reminded != null) {
    return (
      <Note label="Remind Me" icon={<AlarmClock size={15} />}>
        Brought back by Remind Me {shortWhen(row.reminded)}.
      </Note>
    );
  }
  return null;
}
