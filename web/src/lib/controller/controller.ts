/**
 * The one application controller of the page, made on first use and
 * installed behind the accessor that the start gate and the data hooks use.
 */
import { setAppController } from "./accessor";
import { AppController } from "./appController";

let made: AppController | null = null;

/** The application controller with all its operations. */
export function mailController(): AppController {
  if (made == null) {
    made = new AppController();
    setAppController(made);
  }
  return made;
}
