/**
 * Entry of the script that the desktop shell injects at document start: it
 * defines the bridge global for the page's own origin.
 */
import { createShellGlobal } from "./transport";

declare global {
  interface Window {
    __VARNOKE_SHELL__?: import("./transport").ShellGlobal;
  }
}

if (window.top === window && !window.__VARNOKE_SHELL__) {
  Object.defineProperty(window, "__VARNOKE_SHELL__", {
    value: Object.freeze(createShellGlobal(window.location.origin)),
    writable: false,
    configurable: false,
  });
}
