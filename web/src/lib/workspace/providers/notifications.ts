/** Whether the page's own notifications may show: the browser's permission, asked for once, and the user's mute. */
import { localStore } from "../localStore";

export const NOTIFY_KEY = "varnoke.notify";

export type NotificationPermissionState = "unsupported" | "denied" | "on" | "off" | "default";

interface NotificationFacility {
  permission: string;
  requestPermission(): Promise<string>;
}

export async function notificationPermission(
  facility: NotificationFacility | undefined = (globalThis as { Notification?: NotificationFacility }).Notification,
): Promise<NotificationPermissionState> {
  if (!facility) return "unsupported";
  if (facility.permission === "default") {
    try {
      await facility.requestPermission();
    } catch {
      // The answer is read below either way.
    }
  }
  if (facility.permission === "denied") return "denied";
  if (facility.permission === "granted") return localStore.get(NOTIFY_KEY) === "off" ? "off" : "on";
  return "default";
}
