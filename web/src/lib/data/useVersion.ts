/** The application controller's change counter, re-rendering on each change. */
import { useSyncExternalStore } from "react";
import { appController } from "../controller/accessor";

export function useVersion(): number {
  return useSyncExternalStore(
    (listener) => appController().subscribe(listener),
    () => appController().version,
  );
}
