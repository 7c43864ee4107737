/** Why the open message is in Junk, with the way out. */
import { ShieldAlert } from "lucide-react";
import { junkReasonText, readJunkReason } from "../../lib/junk";
import type { MessageRow } from "../../lib/store/types";
import { Note, NoteButton } from "./Note";

export function JunkReasonBanner({ row, onNotJunk }: { row: MessageRow; onNotJunk: () => void }) {
  const reason = readJunkReason(row.junk_why);
  if (!reason) return null;
  return (
    <Note label="Why this is in Junk" icon={<ShieldAlert size={15} />} actions={<NoteButton onClick={onNotJunk}>Not junk</NoteButton>}>
      {junkReasonText(reason)}
    </Note>
  );
}
