/**
 * Entry of the script that the desktop shell injects at document start: it
 * defines the bridge global for the page's own origin.
 */
import { createShellGlobal, type MessageChannel } from "./transport";

declare global {
  interface Window {
    __VARNOKE_SHELL__?: import("./transport").ShellGlobal;
  }
}

interface Handler {
  postMessage(text: string): Promise<unknown>;
}

// What the desktop shell sets just before this script: the name and key of
// its message channel. Taken and removed at once, so page code never sees it.
function takeMessageChannel(): MessageChannel | undefined {
  const scope = globalThis as { __VARNOKE_CHANNEL__?: { handler?: unknown; key?: unknown } };
  const given = scope.__VARNOKE_CHANNEL__;
  delete scope.__VARNOKE_CHANNEL__;
  if (typeof given?.handler !== "string" || typeof given.key !== "string") return undefined;
  const handlers = (window as { webkit?: { messageHandlers?: Record<string, Handler | undefined> } }).webkit
    ?.messageHandlers;
  const handler = handlers?.[given.handler];
  if (typeof handler?.postMessage !== "function") return undefined;
  const post = handler.postMessage.bind(handler);
  return { key: given.key, post };
}

if (window.top === window && !window.__VARNOKE_SHELL__) {
  Object.defineProperty(window, "__VARNOKE_SHELL__", {
    value: Object.freeze(createShellGlobal(window.location.origin, undefined, takeMessageChannel())),
    writable: false,
    configurable: false,
  });
}
