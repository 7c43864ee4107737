/**
 * A modal dialog in its own layer: focus moves into it on opening and back on
 * closing, Tab cycles inside it, and Escape or a backdrop click closes it
 * while it is the top layer and dismissible.
 */
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";
import { LayerStack, useLayer } from "./layerStack";
import { focusableIn, focusQuietly } from "./focus";
import { classNames } from "./helpers";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  /** A width class of the dialog. */
  width?: string;
  dismissible?: boolean;
  /** Accepted from callers; it has no effect. */
  noUrl?: boolean;
}

export function Modal({
  open,
  onClose,
  title,
  description,
  children,
  footer,
  width = "max-w-lg",
  dismissible = true,
  noUrl,
}: ModalProps) {
  const overlayRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const pressedInside = useRef(false);
  const titleId = useId();
  const layer = useLayer(open, {
    kind: "modal",
    onClose,
    dismissible,
    node: () => overlayRef.current,
    noUrl,
  });
  const layerRef = useRef(layer);
  layerRef.current = layer;
  const live = useRef({ onClose, dismissible });
  live.current = { onClose, dismissible };

  const isTopNow = () => LayerStack.isTop(layerRef.current.id);

  useLayoutEffect(() => {
    if (!open) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = dialogRef.current;
    if (dialog && !dialog.contains(document.activeElement)) {
      focusQuietly(focusableIn(bodyRef.current)[0] ?? dialog);
    }
    return () => {
      if (before && before.isConnected) focusQuietly(before);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (!isTopNow()) return;
      if (e.key === "Escape") {
        if (e.defaultPrevented || !live.current.dismissible) return;
        e.preventDefault();
        live.current.onClose();
        return;
      }
      if (e.key !== "Tab") return;
      const dialog = dialogRef.current;
      if (!dialog) return;
      const items = focusableIn(dialog);
      e.preventDefault();
      if (items.length === 0) {
        focusQuietly(dialog);
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const at = active ? items.indexOf(active) : -1;
      if (e.shiftKey) {
        focusQuietly(at <= 0 ? items[items.length - 1] : items[at - 1]);
      } else {
        focusQuietly(at < 0 || at === items.length - 1 ? items[0] : items[at + 1]);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

  if (!open) return null;

  // A press that began inside the dialog (say, selecting text) and ended outside is no backdrop click.
  const onPress = (e: React.MouseEvent) => {
    pressedInside.current = dialogRef.current?.contains(e.target as Node) ?? false;
  };

  const onBackdrop = (e: React.MouseEvent) => {
    const fromInside = pressedInside.current;
    pressedInside.current = false;
    if (fromInside) return;
    const target = e.target as Node;
    if (dialogRef.current?.contains(target) || layer.clickedAbove(target)) return;
    if (!(target instanceof Node) || !overlayRef.current?.contains(target)) return;
    if (!isTopNow() || !dismissible) return;
    onClose();
  };

  return createPortal(
    <div
      ref={overlayRef}
      className="fixed inset-0 overflow-y-auto"
      style={{ zIndex: layer.zIndex }}
      onMouseDown={onPress}
      onClick={onBackdrop}
      data-layer="modal"
    >
      <div className="fixed inset-0 bg-ink-950/40 backdrop-blur-[2px]" aria-hidden="true" data-backdrop="" />
      <div className="relative flex min-h-full justify-center px-4 pb-8 pt-[8vh]">
        <div
          ref={dialogRef}
          role="dialog"
          aria-modal="true"
          aria-labelledby={title != null ? titleId : undefined}
          tabIndex={-1}
          className={classNames("pop relative h-fit w-full outline-none", width)}
        >
          {title != null && (
            <div className="flex items-start gap-3 px-5 pb-2 pt-4">
              <div className="min-w-0 flex-1">
                <h2 id={titleId} className="t-section text-base">
                  {title}
                </h2>
                {description != null && <div className="t-meta mt-0.5">{description}</div>}
              </div>
              <button type="button" className="btn-ghost -mr-2 p-1.5" aria-label="Close" onClick={onClose}>
                <X size={16} aria-hidden="true" />
              </button>
            </div>
          )}
          <div ref={bodyRef} className="px-5 py-3" data-modal-body="">
            {children}
          </div>
          {footer != null && (
            <div className="flex justify-end gap-2 rounded-b-[var(--radius-lg)] border-t border-line bg-surface-sunken px-5 py-3">
              {footer}
            </div>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
