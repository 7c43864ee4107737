/** Making, renaming and deleting a folder; the work goes to the server directly and its failure shows inside. */
import { useState } from "react";
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { errorText } from "../lib/errors/errorText";
import { Modal, useToast } from "../lib/ui";
import type { MailFolder } from "../lib/store/types";
import { INBOX_VIEW, type MailView } from "../MainWindow/mailView";
import { folderDisplayName } from "./folders";

export type FolderDialogKind = "new" | "rename" | "delete";

export interface FolderDialogProps {
  kind: FolderDialogKind;
  account: MailAccount;
  /** The folder acted on; for a new folder its parent, or null at the top level. */
  folder: MailFolder | null;
  /** Every folder of the account. */
  folders: readonly MailFolder[];
  onClose: () => void;
  onView: (view: MailView) => void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

/** The sentence of the delete question. */
export function deleteSentence(folder: MailFolder, folders: readonly MailFolder[], onServer: boolean): string {
  const inside = folder.delimiter ? folders.filter((f) => f.path.startsWith(folder.path + folder.delimiter)) : [];
  const messages = [folder, ...inside].reduce((sum, f) => sum + f.total, 0);
  let contents = folder.keep ? plural(messages, "message") : "all its mail";
  if (inside.length > 0) contents += ` and ${plural(inside.length, "folder")} inside it`;
  const where = onServer ? "from the server and from this computer" : "from this computer";
  return `The folder and ${contents} are deleted ${where}. It cannot be undone.`;
}

export function FolderDialog({ kind, account, folder, folders, onClose, onView }: FolderDialogProps) {
  const toast = useToast();
  const onServer = account.id !== LOCAL_ID;
  const shown = folder ? folderDisplayName(folder, onServer) : "";
  const [name, setName] = useState(kind === "rename" ? shown : "");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = name.trim();

  const title =
    kind === "new" ? (folder ? `New folder inside ${shown}` : "New folder") : kind === "rename" ? `Rename ${shown}` : `Delete the folder ${shown}?`;

  const run = async () => {
    if (working || (kind !== "delete" && trimmed === "")) return;
    setWorking(true);
    setError(null);
    const c = appController();
    try {
      if (kind === "new") {
        const path = await c.createFolder(account.id, folder?.path ?? null, trimmed);
        toast(`Made the folder ${trimmed}`);
        onView({ kind: "folder", account: account.id, path });
      } else if (kind === "rename" && folder) {
        const path = await c.renameFolder(account.id, folder.path, trimmed);
        toast(`Renamed to ${trimmed}`);
        onView({ kind: "folder", account: account.id, path });
      } else if (kind === "delete" && folder) {
        await c.deleteFolder(account.id, folder.path);
        toast(`Deleted the folder ${shown}`);
        onView(INBOX_VIEW);
      }
      onClose();
    } catch (e) {
      setError(errorText(e));
      setWorking(false);
    }
  };

  const close = () => {
    if (!working) onClose();
  };

  const footer = (
    <>
      <button type="button" className="btn-outline" onClick={close} disabled={working}>
        Cancel
      </button>
      {kind === "delete" ? (
        <button type="button" className="btn-danger" onClick={() => void run()} disabled={working} autoFocus>
          Delete folder
        </button>
      ) : (
        <button type="button" className="btn-primary" onClick={() => void run()} disabled={working || trimmed === ""}>
          {kind === "new" ? "Make folder" : "Rename"}
        </button>
      )}
    </>
  );

  return (
    <Modal open onClose={close} dismissible={!working} title={title} footer={footer} width="max-w-md">
      {kind === "delete" && folder ? (
        <p className="text-sm">{deleteSentence(folder, folders, onServer)}</p>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void run();
          }}
        >
          <label className="block text-sm font-medium" htmlFor="folder-name">
            Folder name
          </label>
          <input
            id="folder-name"
            className="input mt-1 w-full"
            value={name}
            autoFocus
            disabled={working}
            onChange={(e) => setName(e.target.value)}
          />
          {onServer && <p className="t-meta mt-2">It is made on the server too, so your other mail programs see it.</p>}
        </form>
      )}
      {error && (
        <p role="alert" className="mt-3 text-sm text-red-600">
          {error}
        </p>
      )}
    </Modal>
  );
}
