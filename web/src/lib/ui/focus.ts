/** Focus helpers of the modal: which elements can take focus, and moving focus without scrolling. */

const FOCUSABLE = [
  "a[href]",
  "area[href]",
  "button",
  'input:not([type="hidden"])',
  "select",
  "textarea",
  "[tabindex]",
  '[contenteditable="true"]',
].join(",");

function visible(el: HTMLElement): boolean {
  const probe = el as HTMLElement & { checkVisibility?: (options?: object) => boolean };
  if (typeof probe.checkVisibility === "function") return probe.checkVisibility({ visibilityProperty: true });
  const view = el.ownerDocument.defaultView;
  if (!view) return true;
  if (view.getComputedStyle(el).visibility === "hidden") return false;
  for (let n: HTMLElement | null = el; n; n = n.parentElement) {
    if (n.hidden || view.getComputedStyle(n).display === "none") return false;
  }
  return true;
}

/** The keyboard-focusable elements inside a container, in document order. */
export function focusableIn(container: HTMLElement | null): HTMLElement[] {
  if (!container) return [];
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      el.getAttribute("tabindex") !== "-1" &&
      !(el as HTMLButtonElement).disabled &&
      !el.closest("[inert]") &&
      visible(el),
  );
}

/** Focuses an element without scrolling it into view. */
export function focusQuietly(el: HTMLElement | null | undefined): void {
  el?.focus({ preventScroll: true });
}
