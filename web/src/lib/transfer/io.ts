/** The shell's import sources and export sinks, as the transfer dialog uses them. */
import { NativeBridge, type Picked } from "../bridge/native";
import type { ExportSink, ReadFn } from "./layouts";

export type { Picked };

export const transferIo = {
  pick: (kind: "folder" | "archive" | "files"): Promise<Picked | null> => NativeBridge.importPick(kind),
  reader:
    (token: number): ReadFn =>
    (path, range) =>
      NativeBridge.importRead(token, path, range),
  close: (token: number): Promise<unknown> => NativeBridge.importClose(token),
  begin: (name: string): Promise<number | null> => NativeBridge.exportBegin("zip", name),
  sink: (handle: number): ExportSink => ({
    // Times cross the bridge in whole seconds; none at all when unknown.
    add: async (path, bytes, mtime, more) => {
      await NativeBridge.exportAdd(handle, path, bytes, mtime ? mtime / 1000 : undefined, more);
    },
    dir: async (path) => {
      await NativeBridge.exportDir(handle, path);
    },
  }),
  finish: (handle: number, reveal: boolean): Promise<string> => NativeBridge.exportFinish(handle, reveal),
};
