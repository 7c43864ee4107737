/**
 * Files dragged over the window: a dashed overlay while they hover, and on
 * the drop every file read whole (those above 200 MiB refused by name before
 * reading) for a new message.
 */
import { useEffect, useState } from "react";
import { carriesFiles, droppedFiles, readDropped } from "../lib/bridge/droppedFiles";
import { errorText } from "../lib/errors/errorText";
import { useToast } from "../lib/ui";

export interface FileDropOverlayProps {
  /** Whether drops are taken now (the Mail or Calendar tab, no composer open). */
  enabled: boolean;
  onFiles: (files: { name: string; type: string | null; bytes: Uint8Array }[]) => void;
}

export function FileDropOverlay({ enabled, onFiles }: FileDropOverlayProps) {
  const toast = useToast();
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (!enabled) {
      setShown(false);
      return;
    }
    const onEnter = (e: DragEvent) => {
      if (carriesFiles(e)) setShown(true);
    };
    document.addEventListener("dragenter", onEnter);
    return () => document.removeEventListener("dragenter", onEnter);
  }, [enabled]);

  if (!shown) return null;

  const onDrop = async (e: React.DragEvent) => {
    e.preventDefault();
    setShown(false);
    const files = droppedFiles(e.nativeEvent);
    try {
      const read = await readDropped(files, (text) => toast(text, "err"));
      if (read.length > 0) onFiles(read);
    } catch (err) {
      toast(errorText(err), "err");
    }
  };

  return (
    <div
      className="fixed inset-0 z-[60] flex items-center justify-center bg-surface/80 p-6"
      onDragOver={(e) => {
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
      }}
      onDragLeave={(e) => {
        if (e.relatedTarget == null || !(e.currentTarget as Node).contains(e.relatedTarget as Node)) setShown(false);
      }}
      onDrop={(e) => void onDrop(e)}
    >
      <div className="pointer-events-none flex h-full w-full items-center justify-center rounded-card border-2 border-dashed border-brand-400 text-lg font-medium text-brand-700 dark:text-brand-300">
        Drop to attach to a new message
      </div>
    </div>
  );
}
