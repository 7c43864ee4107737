/**
 * The desktop services screens use directly: saving and opening files and
 * printing the page. Outside the shell each call fails with the shell's
 * "needs the app" error.
 */
import { NativeBridge, isDesktop } from "../bridge/native";

export const desktop = {
  /** Whether the page runs inside the shell (or its test host). */
  inShell: isDesktop,
  /** Asks where to save and writes the bytes there; answers the path, or null when cancelled. */
  saveFile: (name: string, bytes: Uint8Array): Promise<string | null> => NativeBridge.saveFile(name, bytes),
  /** Opens the bytes with the system's application for the name. */
  openFile: (name: string, bytes: Uint8Array): Promise<null> => NativeBridge.openFile(name, bytes),
  /** Prints the window's page through the system's print dialog. */
  printPage: (): Promise<null> => NativeBridge.printPage(),
};
