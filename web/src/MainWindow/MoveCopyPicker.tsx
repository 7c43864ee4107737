/** The folder chooser of "Move to…" and "Copy to…": every folder of every mailbox, filtered as one types. */
import { useMemo, useState } from "react";
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { foldText } from "../lib/store/fold";
import type { MailFolder } from "../lib/store/types";
import { Modal } from "../lib/ui";
import { folderDepth, folderDisplayName, folderOrder } from "../Sidebar/folders";

export interface MoveCopyPickerProps {
  mode: "move" | "copy";
  count: number;
  /** The folder all the messages share, left out of the choice. */
  from: { account: string; path: string } | null;
  accounts: readonly MailAccount[];
  folders: readonly MailFolder[];
  /** Each account's namespace prefix, where it has one: its folders are placed inside it. */
  namespaces?: Readonly<Record<string, string>>;
  onPick: (account: MailAccount, folder: MailFolder) => void;
  onClose: () => void;
}

interface Choice {
  account: MailAccount;
  folders: { folder: MailFolder; name: string; depth: number }[];
}

/** The accounts and folders offered, after the filter text. */
export function pickerChoices(
  accounts: readonly MailAccount[],
  folders: readonly MailFolder[],
  from: MoveCopyPickerProps["from"],
  filter: string,
  namespaces: Readonly<Record<string, string>> = {},
): Choice[] {
  const wanted = foldText(filter).trim();
  const local = accounts.find((a) => a.id === LOCAL_ID);
  const offered = [...accounts.filter((a) => a.id !== LOCAL_ID), ...(local && folders.some((f) => f.account === LOCAL_ID) ? [local] : [])];
  return offered
    .map((account) => {
      const label = accountLabel(account);
      const prefix = namespaces[account.id] ?? "";
      const own = folderOrder(
        folders.filter((f) => f.account === account.id),
        prefix,
      ).filter(
        (f) => f.role !== "drafts" && !(from && from.account === account.id && from.path === f.path),
      );
      const shown = own
        .map((folder) => ({ folder, name: folderDisplayName(folder, account.id !== LOCAL_ID), depth: folderDepth(folder, prefix) }))
        .filter(({ name }) => wanted === "" || foldText(`${name} ${label}`).includes(wanted));
      return { account, folders: shown };
    })
    .filter((c) => c.folders.length > 0);
}

export function MoveCopyPicker({ mode, count, from, accounts, folders, namespaces, onPick, onClose }: MoveCopyPickerProps) {
  const [filter, setFilter] = useState("");
  const choices = useMemo(() => pickerChoices(accounts, folders, from, filter, namespaces), [accounts, folders, from, filter, namespaces]);
  const what = count === 1 ? "this message" : `${count} messages`;
  const pick = (account: MailAccount, folder: MailFolder) => {
    onClose();
    onPick(account, folder);
  };
  return (
    <Modal
      open
      onClose={onClose}
      width="max-w-md"
      title={`${mode === "move" ? "Move" : "Copy"} ${what} to`}
      description={
        mode === "move" ? "To a folder of another mailbox, it is copied there and then deleted here." : "The messages stay where they are; a copy goes to the folder chosen."
      }
    >
      <input
        className="input w-full"
        aria-label="Folder"
        placeholder="Folder"
        autoFocus
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          const first = choices[0];
          if (first) pick(first.account, first.folders[0]!.folder);
        }}
      />
      <div className="panel-scroll mt-3 max-h-80 overflow-y-auto">
        {choices.length === 0 && <p className="t-meta py-4 text-center">No folder is called that.</p>}
        {choices.map(({ account, folders: shown }) => (
          <div key={account.id} role="group" aria-label={accountLabel(account)} className="mb-2">
            <div className="flex items-center gap-2 px-2 py-1 text-xs font-semibold text-muted">
              <span className="size-2 rounded-full" style={{ backgroundColor: account.colour }} aria-hidden />
              {accountLabel(account)}
            </div>
            {shown.map(({ folder, name, depth }) => (
              <button
                key={folder.path}
                type="button"
                className="block w-full truncate rounded-control py-1 pr-2 text-left text-sm hover:bg-surface-hover"
                style={{ paddingLeft: 8 + 14 * depth }}
                onClick={() => pick(account, folder)}
              >
                {name}
              </button>
            ))}
          </div>
        ))}
      </div>
    </Modal>
  );
}
