/** The Send later menu beside the Send button, and the dialog that picks a time. */
import { useState } from "react";
import { ChevronDown } from "lucide-react";
import { Dropdown, MenuItem, Modal } from "../lib/ui";
import { sendLaterPresets } from "./composeRules";

/** The local date and time as a date-and-time field takes it, to the minute. */
export function localMinute(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface SendLaterMenuProps {
  disabled: boolean;
  onSendAt: (at: number) => void;
  onChoose: () => void;
  /** Set by the composer to close the menu when sending starts. */
  closeRef?: { current: (() => void) | null };
}

export function SendLaterMenu({ disabled, onSendAt, onChoose, closeRef }: SendLaterMenuProps) {
  return (
    <Dropdown
      align="end"
      width={280}
      trigger={({ open, toggle }) => (
        <button
          type="button"
          className="btn-primary rounded-l-none border-l border-white/25 px-2"
          aria-label="Send later"
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={disabled}
          onClick={toggle}
        >
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      )}
    >
      {(close) => {
        if (closeRef) closeRef.current = close;
        return (
          <>
            <div className="t-micro px-3 pb-1 pt-1.5">Send later</div>
            {sendLaterPresets().map((p) => (
              <MenuItem
                key={p.label}
                onClick={() => {
                  close();
                  onSendAt(p.at);
                }}
              >
                {p.label}
              </MenuItem>
            ))}
            <MenuItem
              onClick={() => {
                close();
                onChoose();
              }}
            >
              Choose a time…
            </MenuItem>
            <p className="t-meta border-t border-line px-3 pb-1.5 pt-2">
              This app must be open then. If it is not, the message goes the next time you open it.
            </p>
          </>
        );
      }}
    </Dropdown>
  );
}

export interface SendLaterDialogProps {
  open: boolean;
  onClose: () => void;
  onSend: (at: number) => void;
}

export function SendLaterDialog({ open, onClose, onSend }: SendLaterDialogProps) {
  const [value, setValue] = useState("");
  const min = localMinute(Date.now());
  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Send later"
      width="max-w-sm"
      footer={
        <>
          <button type="button" className="btn-outline" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="btn-primary"
            disabled={value === ""}
            onClick={() => {
              const at = new Date(value).getTime();
              if (Number.isNaN(at)) return;
              onSend(at);
            }}
          >
            Send then
          </button>
        </>
      }
    >
      <p className="mb-3 text-sm text-body">When should it go?</p>
      <label className="block text-sm">
        <span className="mb-1 block text-muted">Send at</span>
        <input type="datetime-local" className="input w-full" min={min} value={value} onChange={(e) => setValue(e.target.value)} />
      </label>
      <p className="t-meta mt-3">
        It waits in the Outbox until then. This app must be open at that time; if it is not, the message goes the next time you open it.
      </p>
    </Modal>
  );
}
