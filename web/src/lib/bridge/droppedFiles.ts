/**
 * Files dropped on the page, the same way in both engines. A browser gives
 * drop targets DOM drag events whose `dataTransfer.files` hold the files.
 * The desktop shell takes file drags itself and reports them as
 * `varnoke-filedrag` window events (enter, over, leave, drop with the
 * dropped files as handed files); `installNativeFileDrag` turns those into
 * the same DOM drag events at the element under the pointer, so drop
 * targets need no code of their own for the desktop. `droppedFiles` reads
 * the files of either kind of drop.
 */
import { NativeBridge, type HandedFile } from "./native";

/** The largest file read for a message: 200 MiB. */
export const MAX_DROPPED_BYTES = 209_715_200;

/** The refusal of a file too big to read, in the hand-off's words. */
export function tooBigText(name: string, size: number): string {
  return `${name} is too big to send by email (${Math.floor(size / 1048576)} MB).`;
}

/** One dropped file: its name, type and size at once; its bytes on demand. */
export interface DroppedFile {
  name: string;
  /** The MIME type, or null when none is known. */
  type: string | null;
  size: number;
  bytes(): Promise<Uint8Array>;
}

/** Whether a drag carries files. */
export function carriesFiles(e: DragEvent): boolean {
  const types = e.dataTransfer?.types;
  return types != null && Array.from(types).includes("Files");
}

const handed = new WeakMap<Event, readonly HandedFile[]>();

/** The files of a drop event. */
export function droppedFiles(e: DragEvent, read: (id: number) => Promise<Uint8Array> = NativeBridge.handoffRead): DroppedFile[] {
  const native = handed.get(e);
  if (native) {
    return native.map((f) => ({ name: f.name, type: null, size: f.size, bytes: () => read(f.id) }));
  }
  return Array.from(e.dataTransfer?.files ?? []).map((file) => ({
    name: file.name,
    type: file.type || null,
    size: file.size,
    bytes: async () => new Uint8Array(await file.arrayBuffer()),
  }));
}

/**
 * Reads every file whole, refusing those above 200 MiB before reading them;
 * `refused` gets each refusal's text and the others go on.
 */
export async function readDropped(
  files: readonly DroppedFile[],
  refused: (text: string) => void,
): Promise<{ name: string; type: string | null; bytes: Uint8Array }[]> {
  const out: { name: string; type: string | null; bytes: Uint8Array }[] = [];
  for (const f of files) {
    if (f.size > MAX_DROPPED_BYTES) {
      refused(tooBigText(f.name, f.size));
      continue;
    }
    try {
      const bytes = await f.bytes();
      out.push({ name: f.name, type: f.type, bytes });
    } catch (e) {
      refused(e instanceof Error ? e.message : String(e));
    }
  }
  return out;
}

interface NativeDrag {
  phase: "enter" | "over" | "leave" | "drop";
  x?: number;
  y?: number;
  files?: HandedFile[];
}

function isNativeDrag(value: unknown): value is NativeDrag {
  if (value == null || typeof value !== "object") return false;
  const phase = (value as { phase?: unknown }).phase;
  return phase === "enter" || phase === "over" || phase === "leave" || phase === "drop";
}

function fileTransfer(): DataTransfer {
  const transfer = new DataTransfer();
  // A placeholder, so that the drag's types include "Files" as a browser's do.
  transfer.items.add(new File([], ""));
  transfer.effectAllowed = "copy";
  return transfer;
}

/** Turns the shell's file-drag events into DOM drag events; returns the removal. */
export function installNativeFileDrag(target: Window = window): () => void {
  let under: Element | null = null;
  let transfer: DataTransfer | null = null;
  const fire = (element: Element, type: string, x: number, y: number, files?: readonly HandedFile[]) => {
    transfer ??= fileTransfer();
    const event = new DragEvent(type, { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, dataTransfer: transfer });
    if (files) handed.set(event, files);
    element.dispatchEvent(event);
    return event;
  };
  const onDrag = (e: Event) => {
    const detail = (e as CustomEvent<unknown>).detail;
    if (!isNativeDrag(detail)) return;
    const doc = target.document;
    const x = Number(detail.x ?? 0);
    const y = Number(detail.y ?? 0);
    if (detail.phase === "leave") {
      if (under) fire(under, "dragleave", x, y);
      under = null;
      transfer = null;
      return;
    }
    const element = doc.elementFromPoint(x, y) ?? doc.documentElement;
    if (element !== under) {
      if (under) fire(under, "dragleave", x, y);
      fire(element, "dragenter", x, y);
      under = element;
    }
    if (detail.phase === "drop") {
      const over = fire(element, "dragover", x, y);
      if (over.defaultPrevented) fire(element, "drop", x, y, Array.isArray(detail.files) ? detail.files : []);
      else fire(element, "dragleave", x, y);
      under = null;
      transfer = null;
      return;
    }
    fire(element, "dragover", x, y);
  };
  target.addEventListener("varnoke-filedrag", onDrag);
  return () => target.removeEventListener("varnoke-filedrag", onDrag);
}
