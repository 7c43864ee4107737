/** Files dragged over and dropped on the page, as a browser delivers them from a file manager. */
import type { Page } from "./../browser";

export interface DraggedFile {
  name: string;
  text: string;
  /** The size the file claims, when it should look larger than its bytes. */
  size?: number;
}

/** Fires dragenter, dragleave, or dragover and drop, at the element under the point; answers whether a drop was taken. */
export function dropFiles(page: Page, files: DraggedFile[], at: { x: number; y: number }, phases: ("enter" | "leave" | "drop")[] = ["enter", "drop"]): Promise<boolean> {
  return page.evaluate(
    async ({ files, at, phases }) => {
      const transfer = new DataTransfer();
      for (const f of files) {
        const file = new File([f.text], f.name, { type: "text/plain" });
        if (f.size != null) Object.defineProperty(file, "size", { value: f.size });
        transfer.items.add(file);
      }
      const fire = (type: string, target: EventTarget, related: EventTarget | null = null) => {
        const e = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true, clientX: at.x, clientY: at.y, relatedTarget: related });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      let taken = false;
      for (const phase of phases) {
        // The page draws between the events of a drag, as it does under a real pointer.
        await new Promise((r) => setTimeout(r, 50));
        const under = document.elementFromPoint(at.x, at.y) ?? document.body;
        if (phase === "enter") fire("dragenter", under);
        if (phase === "leave") fire("dragleave", under, null);
        if (phase === "drop") {
          const target = document.elementFromPoint(at.x, at.y) ?? document.body;
          if (fire("dragover", target)) taken = fire("drop", target);
        }
      }
      return taken;
    },
    { files, at, phases },
  );
}
