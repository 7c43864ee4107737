/**
 * The page's handle on the one application controller. The start gate and
 * the data hooks need only its lifecycle and its change counter; the
 * controller module installs itself with `setAppController` when it loads.
 * Until then a stand-in that starts at once and never changes is in place.
 */

export { errorText } from "../errors/errorText";

/** What the page's frame needs of the application controller. */
export interface AppControllerApi {
  /** Opens the store and starts the background work; rejects when the store cannot be opened. */
  start(): Promise<void>;
  /** Stops the background work. */
  stop(): void;
  /** The change counter: raised once for every change of stored data. */
  readonly version: number;
  /** Calls the listener on every change of `version`; returns the unsubscribe function. */
  subscribe(listener: () => void): () => void;
}

/** A controller with nothing to start: used until the real one is installed. */
export function idleController(): AppControllerApi {
  return {
    start: () => Promise.resolve(),
    stop: () => {},
    version: 0,
    subscribe: () => () => {},
  };
}

let current: AppControllerApi = idleController();

/** The application controller. */
export function appController(): AppControllerApi {
  return current;
}

/** Installs the application controller; returns the one it replaced. */
export function setAppController(controller: AppControllerApi): AppControllerApi {
  const previous = current;
  current = controller;
  return previous;
}
