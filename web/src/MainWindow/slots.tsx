/**
 * Places kept for the panes and dialogs that other screens fill: each shows
 * what it stands for and nothing more, so the window is whole meanwhile.
 */
import type { ReactNode } from "react";
import { Modal, Spinner } from "../lib/ui";

export function TabSlot() {
  return (
    <div className="flex h-full items-center justify-center">
      <Spinner />
    </div>
  );
}

function DialogSlot({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  return (
    <Modal open onClose={onClose} title={title}>
      {children}
    </Modal>
  );
}

export function SideDialogSlot({ title, onClose }: { title: string; onClose: () => void }) {
  return <DialogSlot title={title} onClose={onClose} />;
}
