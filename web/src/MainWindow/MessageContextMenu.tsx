/** The right-click menu of message rows. */
import { useState } from "react";
import { ChevronRight } from "lucide-react";
import { TagMenu } from "../Editors/TagMenu";
import { MenuItem, PointMenu } from "../lib/ui";
import type { MailAction } from "./actions";

export interface MessageContextMenuProps {
  x: number;
  y: number;
  /** Whether the viewed folder is a Junk folder. */
  inJunk: boolean;
  /** The menu's messages with each conversation expanded, for the tag menu. */
  tagIds: readonly number[];
  /** The number of tags, which sets how tall the tag menu is. */
  tagCount: number;
  onAct: (action: MailAction) => void;
  onClose: () => void;
}

function Separator() {
  return <div role="separator" className="my-1 border-t border-line" />;
}

export function MessageContextMenu({ x, y, inJunk, tagIds, tagCount, onAct, onClose }: MessageContextMenuProps) {
  const [tagging, setTagging] = useState(false);
  if (tagging) {
    return (
      <PointMenu label="Message" x={x} y={y} keepRight={220} keepBottom={60 + 32 * tagCount} onClose={onClose}>
        <TagMenu ids={tagIds} onClose={onClose} />
      </PointMenu>
    );
  }
  const act = (action: MailAction) => () => {
    onClose();
    onAct(action);
  };
  return (
    <PointMenu label="Message" x={x} y={y} keepRight={220} keepBottom={250} onClose={onClose}>
      <MenuItem onClick={act("moveTo")}>Move to…</MenuItem>
      <MenuItem onClick={act("copyTo")}>Copy to…</MenuItem>
      <Separator />
      <MenuItem onClick={act("archive")}>Archive</MenuItem>
      {inJunk ? <MenuItem onClick={act("notjunk")}>Not junk</MenuItem> : <MenuItem onClick={act("junk")}>Move to Junk</MenuItem>}
      <MenuItem onClick={act("delete")} danger>
        Delete
      </MenuItem>
      <Separator />
      <MenuItem onClick={() => setTagging(true)} icon={<ChevronRight size={14} />}>
        Tag
      </MenuItem>
    </PointMenu>
  );
}
