/**
 * The one application controller of the page, made on first use and
 * installed behind the accessor that the start gate and the data hooks use.
 */
import { NativeBridge } from "../bridge/native";
import type { SqlApi } from "../store/sqlApi";
import { setUpdateController, UpdateController } from "../updates/updateController";
import { setAppController } from "./accessor";
import { AppController } from "./appController";

let made: AppController | null = null;

/** The application controller with all its operations. */
export function mailController(): AppController {
  if (made == null) {
    // The updater reads its setting from the controller's own store.
    const updates: UpdateController = new UpdateController((): SqlApi => controller.store.sql, NativeBridge);
    const controller: AppController = new AppController({ updates });
    made = controller;
    setUpdateController(updates);
    setAppController(controller);
  }
  return made;
}
