/** An account's signature, written in the message editor with a fixed format. */
import { useRef, useState } from "react";
import type { MailAccount } from "../lib/accounts/account";
import { formatBytes } from "../lib/format/format";
import { textToHtml } from "../lib/mime/composeText";
import { inlinePictureBytes } from "../lib/mime/outgoing";
import { normaliseSignature } from "../lib/mime/signature";
import { useToast } from "../lib/ui";
import { MessageEditor, type MessageEditorHandle } from "../Composer/editor/MessageEditor";

/** Bytes of pictures a signature may carry: they go with every message. */
export const SIGNATURE_PICTURE_LIMIT = 524288;

export interface SignatureEditorProps {
  account: MailAccount;
  onChange: (signature: { signature: string; signatureHtml: string | null }) => void;
}

/** The HTML the editor starts from: the formatted signature, else the plain one. */
export function signatureStart(account: Pick<MailAccount, "signature" | "signatureHtml">): string {
  if (account.signatureHtml) return account.signatureHtml;
  return textToHtml((account.signature ?? "").trimEnd());
}

export function SignatureEditor({ account, onChange }: SignatureEditorProps) {
  const toast = useToast();
  const editor = useRef<MessageEditorHandle>(null);
  const [start] = useState(() => signatureStart(account));
  const [bytes, setBytes] = useState(() => inlinePictureBytes(start));

  const changed = () => {
    const html = editor.current?.html() ?? "";
    setBytes(inlinePictureBytes(html));
    onChange(normaliseSignature(html));
  };

  return (
    <div>
      <div className="rounded-field border border-line-strong">
        <MessageEditor
          ref={editor}
          rich
          fixedFormat
          height={150}
          pictureWidth={240}
          html={start}
          onChange={changed}
          onFiles={() => toast("Only pictures can go in a signature: a logo, say. Files are attached to a message itself.", "err")}
        />
      </div>
      {bytes > SIGNATURE_PICTURE_LIMIT ? (
        <p className="mt-1 text-xs text-red-600 dark:text-red-400">
          Its pictures come to {formatBytes(bytes)}, and go with every message. Use a smaller logo (under{" "}
          {formatBytes(SIGNATURE_PICTURE_LIMIT)}).
        </p>
      ) : (
        <p className="t-micro mt-1">
          Bold, colours and links as in a message; the picture button adds a logo. Plain-text messages get just the words.
        </p>
      )}
    </div>
  );
}
