/** The right-click menu of a folder row. */
import { MenuItem, PointMenu } from "../lib/ui";
import type { FolderDialogKind } from "./FolderDialog";

export interface FolderMenuProps {
  x: number;
  y: number;
  /** Rename and Delete are offered only for folders without a role. */
  hasRole: boolean;
  onPick: (kind: FolderDialogKind) => void;
  onClose: () => void;
}

export function FolderMenu({ x, y, hasRole, onPick, onClose }: FolderMenuProps) {
  const pick = (kind: FolderDialogKind) => {
    onClose();
    onPick(kind);
  };
  return (
    <PointMenu label="Folder" x={x} y={y} keepRight={220} keepBottom={120} onClose={onClose}>
      <MenuItem onClick={() => pick("new")}>New folder inside…</MenuItem>
      <MenuItem onClick={() => pick("rename")} disabled={hasRole}>
        Rename…
      </MenuItem>
      <MenuItem onClick={() => pick("delete")} disabled={hasRole} danger>
        Delete…
      </MenuItem>
    </PointMenu>
  );
}
