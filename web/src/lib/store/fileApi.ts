/** The page's adapter over the shell's message file store. */
import { NativeBridge } from "../bridge/native";

/** Reads and writes files under the message tree; paths are relative to it. */
export interface FileApi {
  put(path: string, bytes: Uint8Array): Promise<null>;
  get(path: string): Promise<Uint8Array>;
  delete(path: string): Promise<null>;
  rename(from: string, to: string): Promise<null>;
}

/** The FileApi over the native bridge. */
export const bridgeFiles: FileApi = {
  put: (path, bytes) => NativeBridge.filePut(path, bytes),
  get: (path) => NativeBridge.fileGet(path),
  delete: (path) => NativeBridge.fileDelete(path),
  rename: (from, to) => NativeBridge.fileRename(from, to),
};
