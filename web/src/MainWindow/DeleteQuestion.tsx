/** The question before messages, or a whole Trash or Junk folder, are erased for good. */
import { Modal } from "../lib/ui";

export type EraseTarget = { ids: readonly number[] } | { account: string; path: string; name: "Trash" | "Junk" };

export interface DeleteQuestionProps {
  target: EraseTarget;
  onConfirm: () => void;
  onClose: () => void;
}

const AFTER = " from this computer and from the server. It cannot be brought back.";

/** The title, text and button of the question. */
export function questionTexts(target: EraseTarget): { title: string; text: string; button: string } {
  if ("ids" in target) {
    const n = target.ids.length;
    return { title: n === 1 ? "Delete this message for good?" : `Delete ${n} messages for good?`, text: `It is erased${AFTER}`, button: "Delete for good" };
  }
  return { title: `Empty the ${target.name}?`, text: `Everything in the ${target.name} is erased${AFTER}`, button: `Empty ${target.name}` };
}

export function DeleteQuestion({ target, onConfirm, onClose }: DeleteQuestionProps) {
  const { title, text, button } = questionTexts(target);
  return (
    <Modal
      open
      onClose={onClose}
      title={title}
      width="max-w-md"
      footer={
        <>
          <button type="button" className="btn-outline" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn-danger"
            autoFocus
            onClick={() => {
              onClose();
              onConfirm();
            }}
          >
            {button}
          </button>
        </>
      }
    >
      <p className="text-sm">{text}</p>
    </Modal>
  );
}
