/** The update controller's state, re-rendering on every change; null without a controller. */
import { useSyncExternalStore } from "react";
import { updateController, type UpdateController, type UpdateState } from "./updateController";

const nothing = () => () => {};

export function useUpdateState(controller: UpdateController | null = updateController()): UpdateState | null {
  return useSyncExternalStore(
    controller ? (listener) => controller.subscribe(listener) : nothing,
    () => controller?.state ?? null,
  );
}
