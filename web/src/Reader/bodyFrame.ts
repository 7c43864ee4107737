/**
 * The body frame: the document a message body is shown in, and what the
 * page attaches to the frame once it has loaded.
 *
 * The frame may run scripts (WebKitGTK runs no listener the page adds to a
 * frame that may not), so its own policy forbids every script, and nothing
 * but inline style and data: pictures loads. Because it shares the page's
 * origin, the frame must only ever hold the document made here: links open
 * outside it, tags that could replace or embed a document are written out
 * as text, and a frame found holding anything else is reset.
 */

/** The frame's content security policy. */
export const BODY_FRAME_POLICY = [
  "default-src 'none'",
  "img-src data:",
  "style-src 'unsafe-inline'",
  "form-action 'none'",
  "base-uri 'none'",
  "script-src 'none'",
].join("; ");

/** The frame's sandbox: no forms, no top navigation; scripts only so the page's listeners run. */
export const BODY_FRAME_SANDBOX = "allow-same-origin allow-scripts allow-popups allow-popups-to-escape-sandbox";

const COLOURS = {
  light: { text: "#1f2328", quote: "#6b7280", link: "#0b5bd3", border: "#e5e7eb" },
  dark: { text: "#e6e8eb", quote: "#9aa4ad", link: "#7ab8ff", border: "#2b3138" },
};

const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Helvetica Neue", Arial, sans-serif';

function frameStyle(dark: boolean): string {
  const c = dark ? COLOURS.dark : COLOURS.light;
  return `
html, body { margin: 0; }
html { color-scheme: ${dark ? "dark" : "light"}; }
body { font: 13px/1.55 ${FONT}; color: ${c.text}; background: transparent; padding: 2px 1px 10px; overflow-wrap: anywhere; word-break: break-word; }
a { color: ${c.link}; }
img { max-width: 100%; height: auto; }
table { max-width: 100%; border-collapse: collapse; }
td, th { padding: 3px 6px; border-color: ${c.border}; }
blockquote { margin: 8px 0; padding-left: 10px; border-left: 2px solid ${c.border}; color: ${c.quote}; }
pre { white-space: pre-wrap; overflow-x: auto; }
img:not([src]) { display: inline-block; min-width: 16px; min-height: 16px; border: 1px dashed ${c.border}; border-radius: 3px; }
`;
}

// Elements that load, embed or replace a document. The sanitiser never lets
// them through; written out as text here, they cannot act in a body that
// reached the frame some other way.
const INERT = /<(?=\/?(?:meta|base|script|i?frame|frameset|object|embed|applet|link|portal|noscript|template)(?:[\t\n\f\r />]|$))/gi;

/** The whole document of the frame for a body's HTML. */
export function bodyFrameDocument(html: string, dark: boolean): string {
  return (
    "<!doctype html><html><head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${BODY_FRAME_POLICY}">` +
    '<base target="_blank">' +
    `<style>${frameStyle(dark)}</style>` +
    "</head><body>" +
    html.replace(INERT, "&lt;") +
    "</body></html>"
  );
}

/** Keys the window's shortcuts use that the frame passes on. */
function forwarded(e: KeyboardEvent): boolean {
  if (e.key === "Backspace" || e.key === "Delete" || e.key === "Escape") return true;
  const command = e.metaKey || e.ctrlKey;
  const key = e.key.toLowerCase();
  if (command && (key === "z" || key === "p" || (e.shiftKey && key === "j"))) return true;
  return /^[0-9]$/.test(e.key) && !command && !e.altKey;
}

/**
 * Passes the window's shortcut keys pressed inside the frame to the page's
 * window; a key the page's handler cancels is cancelled in the frame too.
 * Returns the function that detaches it.
 */
export function forwardFrameKeys(frame: HTMLIFrameElement): () => void {
  const doc = frame.contentDocument;
  const target = frame.ownerDocument.defaultView;
  if (!doc || !target) return () => {};
  const onKey = (e: KeyboardEvent) => {
    if (!forwarded(e)) return;
    const again = new KeyboardEvent("keydown", {
      key: e.key,
      code: e.code,
      altKey: e.altKey,
      ctrlKey: e.ctrlKey,
      metaKey: e.metaKey,
      shiftKey: e.shiftKey,
      repeat: e.repeat,
      bubbles: true,
      cancelable: true,
    });
    if (!target.dispatchEvent(again)) e.preventDefault();
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}

const OPENABLE = /^(https?|mailto):/i;

/**
 * Every link click inside the frame opens outside it: a link of a scheme the
 * browser may open gets a new window whatever its target, any other is
 * refused. Returns the function that detaches it.
 */
export function linksOpenOutside(frame: HTMLIFrameElement): () => void {
  const doc = frame.contentDocument;
  if (!doc) return () => {};
  const onClick = (e: MouseEvent) => {
    const link = (e.target as Element | null)?.closest?.("a[href], area[href]");
    if (!link) return;
    const href = (link as HTMLAnchorElement).href;
    if (!OPENABLE.test(href)) {
      e.preventDefault();
      return;
    }
    link.setAttribute("target", "_blank");
    link.setAttribute("rel", "noopener noreferrer");
  };
  doc.addEventListener("click", onClick, true);
  doc.addEventListener("auxclick", onClick, true);
  return () => {
    doc.removeEventListener("click", onClick, true);
    doc.removeEventListener("auxclick", onClick, true);
  };
}

/** Whether the frame holds the document it was given as source text. */
export function holdsOwnDocument(frame: HTMLIFrameElement): boolean {
  try {
    return frame.contentWindow?.location.href === "about:srcdoc" && frame.contentDocument != null;
  } catch {
    return false;
  }
}
