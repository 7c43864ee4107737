/** What the three tabs share: the ordered accounts and their picker, an account's ordered folders, and the busy and error lines. */
import { LoaderCircle } from "lucide-react";
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import type { MailFolder } from "../lib/store/types";
import { folderOrder } from "../Sidebar/folders";
import { accountPrefix } from "../Sidebar/namespace";

/** Server accounts first, then the local one, each in the store's order. */
export function orderAccounts(all: readonly MailAccount[]): MailAccount[] {
  return [...all.filter((a) => a.id !== LOCAL_ID), ...all.filter((a) => a.id === LOCAL_ID)];
}

/** An account's folders in the sidebar's order, inside the account's namespace prefix. */
export async function orderedFolders(accountId: string): Promise<MailFolder[]> {
  const folders = await appController().store.folders(accountId);
  return folderOrder(folders, await accountPrefix(accountId, folders));
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function StatusLines({ busy, error }: { busy: string | null; error: string | null }) {
  return (
    <>
      {busy && (
        <p className="flex items-center gap-2 text-sm text-muted" aria-live="polite">
          <LoaderCircle size={15} className="shrink-0 animate-spin" aria-hidden="true" />
          {busy}
        </p>
      )}
      {error && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          {error}
        </p>
      )}
    </>
  );
}

export function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium text-body">{label}</span>
      {children}
    </label>
  );
}

/** A picker of one account by id; `label` says how an account reads (its label by default). */
export function AccountSelect({ accounts, value, onChange, label = accountLabel }: {
  accounts: readonly MailAccount[];
  value: string;
  onChange(id: string): void;
  label?: (account: MailAccount) => string;
}) {
  return (
    <select className="input" value={value} onChange={(e) => onChange(e.target.value)}>
      {accounts.map((a) => (
        <option key={a.id} value={a.id}>
          {label(a)}
        </option>
      ))}
    </select>
  );
}
