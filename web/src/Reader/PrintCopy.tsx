/**
 * The print-only copy of the open message: a plain header and the body as it
 * is shown, placed straight in the page's body so the print rules can hide
 * everything else. The body sits in a shadow root, apart from the page's
 * styles and the page apart from the message's.
 */
import { useLayoutEffect, useState } from "react";
import { createPortal } from "react-dom";
import { escapeHtml } from "../lib/mime/sanitize";
import type { MessageRecipient, MessageRow } from "../lib/store/types";
import { desktop } from "../lib/controller/desktop";
import { errorText } from "../lib/errors/errorText";
import { showToast } from "../lib/ui";
import { fullDateTime } from "../lib/format/format";

export const PRINT_ID = "varnoke-print";

const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "Helvetica Neue", Arial, sans-serif';

const PRINT_RULES = `
#${PRINT_ID} { display: none; }
@media print {
  html, body { height: auto !important; overflow: visible !important; background: #fff !important; }
  body > *:not(#${PRINT_ID}) { display: none !important; }
  #${PRINT_ID} { display: block !important; color: #000; font: 12px/1.45 ${FONT}; }
  #${PRINT_ID} h1 { font-size: 17px; margin: 0 0 6px; }
  #${PRINT_ID} dl { display: grid; grid-template-columns: max-content 1fr; gap: 1px 10px; margin: 0 0 10px; padding-bottom: 8px; border-bottom: 1px solid #999; }
  #${PRINT_ID} dt { color: #555; }
  #${PRINT_ID} dd { margin: 0; }
}
`;

const BODY_RULES = `
:host { display: block; }
img { max-width: 100%; height: auto; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-word; font: inherit; margin: 0; }
table { max-width: 100%; }
blockquote { margin-left: 4px; padding-left: 8px; border-left: 2px solid #999; }
`;

export interface PrintCopyProps {
  row: MessageRow;
  /** The HTML the body shows, or null while plain text shows. */
  html: string | null;
  text: string;
  attachments: readonly string[];
}

function person(name: string | null, address: string | null): string {
  if (name && address) return `${name} <${address}>`;
  return address || name || "";
}

function recipients(list: readonly MessageRecipient[], kind: string): string {
  return list
    .filter((r) => r.kind === kind)
    .map((r) => person(r.name, r.address))
    .join(", ");
}

export function PrintCopy({ row, html, text, attachments }: PrintCopyProps) {
  const [host, setHost] = useState<HTMLDivElement | null>(null);
  const to = recipients(row.recipients, "to");
  const cc = recipients(row.recipients, "cc");

  useLayoutEffect(() => {
    if (!host) return;
    const root = host.shadowRoot ?? host.attachShadow({ mode: "open" });
    const body = html ?? `<pre>${escapeHtml(text)}</pre>`;
    root.innerHTML = `<style>${BODY_RULES}</style>${body}`;
  }, [host, html, text]);

  return createPortal(
    <div id={PRINT_ID} aria-hidden="true" data-message={row.id}>
      <style>{PRINT_RULES}</style>
      <h1>{row.subject || "(no subject)"}</h1>
      <dl>
        <dt>From</dt>
        <dd>{person(row.from_name, row.from_addr)}</dd>
        {to !== "" && (
          <>
            <dt>To</dt>
            <dd>{to}</dd>
          </>
        )}
        {cc !== "" && (
          <>
            <dt>Cc</dt>
            <dd>{cc}</dd>
          </>
        )}
        <dt>Date</dt>
        <dd>{fullDateTime(row.date)}</dd>
        {attachments.length > 0 && (
          <>
            <dt>Attached</dt>
            <dd>{attachments.join(", ")}</dd>
          </>
        )}
      </dl>
      <div ref={setHost} />
    </div>,
    document.body,
  );
}

/** Prints the open message, when one is open: through the shell inside it, else the browser's own print. */
export function printOpenMessage(): void {
  if (!document.getElementById(PRINT_ID)) return;
  if (!desktop.inShell()) {
    window.print();
    return;
  }
  desktop.printPage().catch((e: unknown) => showToast(errorText(e), "err"));
}
