/**
 * The page's window-wide safety nets: unhandled promise rejections become
 * error notices, and files dragged or dropped outside a drop target are
 * refused so that a dropped file never replaces the page.
 */
import { errorText } from "../lib/errors/errorText";
import { showToast } from "../lib/ui/Toast";

/** A rejection's notice text: trimmed, cut to 157 characters and "…" beyond 160. */
export function rejectionText(reason: unknown): string | null {
  if (reason != null && typeof reason === "object" && (reason as { name?: unknown }).name === "AbortError") return null;
  const text = errorText(reason).trim();
  if (text === "") return null;
  return text.length > 160 ? `${text.slice(0, 157)}…` : text;
}

function hasFiles(e: DragEvent): boolean {
  const types = e.dataTransfer?.types;
  return types != null && Array.from(types).includes("Files");
}

/** Installs the three listeners on a window; returns their removal. */
export function installWindowListeners(target: Window = window): () => void {
  const onRejection = (e: PromiseRejectionEvent) => {
    const text = rejectionText(e.reason);
    if (text) showToast(text, "err");
  };
  const onDragOver = (e: DragEvent) => {
    if (!hasFiles(e) || e.defaultPrevented) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
  };
  const onDrop = (e: DragEvent) => {
    if (hasFiles(e)) e.preventDefault();
  };
  target.addEventListener("unhandledrejection", onRejection);
  target.addEventListener("dragover", onDragOver);
  target.addEventListener("drop", onDrop);
  return () => {
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("dragover", onDragOver);
    target.removeEventListener("drop", onDrop);
  };
}
