/** The update controller's state, re-rendering on every change; null without a controller. */
import { useCallback, useSyncExternalStore } from "react";
import { updateController, type UpdateController, type UpdateState } from "./updateController";

export function useUpdateState(controller: UpdateController | null = updateController()): UpdateState | null {
  const subscribe = useCallback((listener: () => void) => (controller ? controller.subscribe(listener) : () => {}), [controller]);
  return useSyncExternalStore(subscribe, () => controller?.state ?? null);
}
