/**
 * The message editor's frame document. The frame is sandboxed with
 * `allow-same-origin allow-scripts` so that the page's own listeners run in
 * it (WebKitGTK runs none in a frame that may not run scripts); the
 * policy that comes first in its head lets no script of the content run.
 * The spelling underline is written in longhands: WebKitGTK drops the
 * text-decoration shorthand inside ::highlight, and with it the underline.
 */

/** The frame's policy: no script, no plugin, no form target, no base. */
export const EDITOR_POLICY = "script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

const STYLE = `
html, body { margin: 0; min-height: 100%; }
body {
  box-sizing: border-box;
  padding: 10px 12px;
  font: 14px/1.55 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  color: #1f2937;
  caret-color: #1f2937;
  background: #fff;
  outline: none;
  overflow-wrap: anywhere;
  word-wrap: break-word;
}
body.plain { white-space: pre-wrap; }
blockquote { margin: 4px 0 4px 2px; padding-left: 10px; border-left: 2px solid #8fa9c1; opacity: 0.85; }
[data-varnoke-signature] { opacity: 0.75; }
a { color: #2b6ea3; }
img { max-width: 100%; }
::highlight(varnoke-spell) {
  text-decoration-line: underline;
  text-decoration-style: wavy;
  text-decoration-color: #d33;
  text-decoration-skip-ink: none;
  text-underline-offset: 3px;
}
`;

/** The frame's source text: an empty body under the editor's style sheet. */
export function editorDocument(): string {
  return (
    "<!doctype html><html><head>" +
    `<meta http-equiv="Content-Security-Policy" content="${EDITOR_POLICY}">` +
    '<meta charset="utf-8">' +
    `<style>${STYLE}</style>` +
    "</head><body></body></html>"
  );
}
