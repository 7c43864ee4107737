/** The installation's deadline-push providers: the shell's loopback listener and browser, HTTPS through the socket bridge. */
import { NativeBridge } from "../bridge/native";
import { appBaseUrl } from "../config/runtimeConfig";
import { BridgeFetch } from "../net/fetch";
import { bridgeSockets } from "../net/socketApi";
import type { DeadlinePushProvider } from "./provider";
import { deadlinePushProviders } from "./push";

let made: DeadlinePushProvider[] | null = null;

/** Made once, so a sign-in lasts while the page runs. */
export function installedPushProviders(): DeadlinePushProvider[] {
  made ??= deadlinePushProviders({
    loopback: {
      listen: () => NativeBridge.oauthListen(),
      wait: (port) => NativeBridge.oauthWait(port),
      cancel: (port) => NativeBridge.oauthCancel(port),
    },
    openUrl: (url) => NativeBridge.openUrl(url),
    fetch: BridgeFetch(bridgeSockets),
    appBase: () => appBaseUrl(),
  });
  return made;
}
