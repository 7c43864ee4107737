/** True while the root element carries the class "dark"; follows changes of the class. */
import { useSyncExternalStore } from "react";

function subscribe(listener: () => void): () => void {
  const observer = new MutationObserver(listener);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

function snapshot(): boolean {
  return document.documentElement.classList.contains("dark");
}

export function useDarkMode(): boolean {
  return useSyncExternalStore(subscribe, snapshot, () => false);
}
