/** Chosen folders of one account, written as a zip of Maildir, mbox or .eml files. */
import { useEffect, useState } from "react";
import { Download } from "lucide-react";
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { errorText } from "../lib/errors/errorText";
import { exportMailbox, type ExportFormat } from "../lib/transfer/exporter";
import { transferIo } from "../lib/transfer/io";
import type { MailFolder } from "../lib/store/types";
import { useToast } from "../lib/ui";
import { folderDisplayName } from "../Sidebar/folders";
import { AccountSelect, Field, orderedFolders, plural, StatusLines } from "./shared";

export const FORMATS: { value: ExportFormat; label: string; hint: string }[] = [
  { value: "maildir", label: "Maildir", hint: "For cPanel and Plesk: unzip into the mailbox's mail folder. Also Dovecot and most Linux mail servers." },
  { value: "mbox", label: "mbox", hint: "One file per folder, for Thunderbird, Apple Mail and most mail programs." },
  { value: "eml", label: ".eml files", hint: "One file per message, which any mail program opens." },
];

/** The archive's proposed name: the address (or "on-this-computer"), the format and today's date in UTC. */
export function exportArchiveName(account: Pick<MailAccount, "id" | "address">, format: ExportFormat, now = Date.now()): string {
  const who = (account.id === LOCAL_ID ? "on-this-computer" : account.address).replace(/[@.]/g, "-");
  return `${who}-${format}-${new Date(now).toISOString().slice(0, 10)}.zip`;
}

export function ExportTab({ accounts }: { accounts: readonly MailAccount[] }) {
  const toast = useToast();
  const [accountId, setAccountId] = useState(() => (accounts.find((a) => a.id !== LOCAL_ID) ?? accounts[0])?.id ?? "");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [chosenFor, setChosenFor] = useState<string | null>(null);
  const [format, setFormat] = useState<ExportFormat>("maildir");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const account = accounts.find((a) => a.id === accountId) ?? null;
  const wire = accountId !== LOCAL_ID;

  useEffect(() => {
    if (!accountId && accounts[0]) setAccountId((accounts.find((a) => a.id !== LOCAL_ID) ?? accounts[0]).id);
  }, [accounts, accountId]);

  const folders = useData(
    async () => ({ account: accountId, list: accountId ? await orderedFolders(accountId) : [] }),
    [accountId],
    { account: "", list: [] as MailFolder[] },
    [scope.folder(accountId)],
  );
  // When a newly chosen account's folders first arrive, those kept here and holding mail are chosen.
  useEffect(() => {
    if (folders.data.account !== accountId || chosenFor === accountId) return;
    setChosenFor(accountId);
    setChosen(new Set(folders.data.list.filter((f) => f.keep && f.total > 0).map((f) => f.path)));
  }, [folders.data, accountId, chosenFor]);

  const list = folders.data.account === accountId ? folders.data.list : [];
  const paths = list.filter((f) => chosen.has(f.path)).map((f) => f.path);
  const partial = useData(
    () => (paths.length > 0 ? appController().store.headersOnlyCount(accountId, paths) : Promise.resolve(0)),
    [accountId, paths.join("\u0000")],
    0,
    [scope.folder(accountId)],
  );

  function toggle(path: string, on: boolean) {
    const next = new Set(chosen);
    if (on) next.add(path);
    else next.delete(path);
    setChosen(next);
  }

  async function run() {
    if (!account) return;
    setError(null);
    const handle = await transferIo.begin(exportArchiveName(account, format));
    if (handle === null) return;
    setBusy("Writing…");
    try {
      const picked = list.filter((f) => chosen.has(f.path)).map((f) => ({ path: f.path, delimiter: f.delimiter }));
      const n = await exportMailbox(appController().store, { id: account.id, wire }, picked, format, transferIo.sink(handle), (done, total) => {
        if (done % 25 === 0 || done === total) setBusy(`Writing… ${done} of ${total}`);
      });
      await transferIo.finish(handle, true);
      toast(`${plural(n, "message")} exported`);
    } catch (e) {
      setError(errorText(e));
      await transferIo.finish(handle, false).catch(() => {});
    } finally {
      setBusy(null);
    }
  }

  return (
    <div className="flex flex-col gap-4">
      <Field label="Mailbox">
        <AccountSelect accounts={accounts} value={accountId} onChange={setAccountId} />
      </Field>
      <fieldset className="flex flex-col gap-1">
        <legend className="mb-1 text-sm font-medium text-body">Folders</legend>
        <ul className="panel-scroll flex max-h-52 flex-col overflow-y-auto rounded-field border border-line p-1 text-sm">
          {list.map((f) => (
            <li key={f.path}>
              <label className="flex items-center gap-2 rounded-control px-2 py-1 hover:bg-surface-hover">
                <input type="checkbox" checked={chosen.has(f.path)} onChange={(e) => toggle(f.path, e.target.checked)} />
                <span className="min-w-0 flex-1 truncate">{folderDisplayName(f, wire)}</span>
                {f.total !== 0 && <span className="t-meta tabular-nums">{f.total}</span>}
              </label>
            </li>
          ))}
          {list.length === 0 && !folders.loading && <li className="t-meta px-2 py-1">No folders.</li>}
        </ul>
      </fieldset>
      <fieldset className="flex flex-col gap-1.5">
        <legend className="mb-1 text-sm font-medium text-body">Format</legend>
        {FORMATS.map((f) => (
          <label key={f.value} className="flex items-start gap-2 text-sm">
            <input type="radio" name="export-format" className="mt-1" checked={format === f.value} onChange={() => setFormat(f.value)} />
            <span>
              <span className="font-medium">{f.label}</span> <span className="text-muted">— {f.hint}</span>
            </span>
          </label>
        ))}
      </fieldset>
      {partial.data > 0 && (
        <p className="text-sm text-amber-700 dark:text-amber-300">
          {`${partial.data} of these messages are only partly on this computer ("Just the list"), and are exported as they are.`}
        </p>
      )}
      <StatusLines busy={busy} error={error} />
      <div className="flex justify-end">
        <button type="button" className="btn-primary" onClick={() => void run()} disabled={busy !== null || paths.length === 0}>
          <Download size={15} aria-hidden="true" />
          {" Export as a .zip"}
        </button>
      </div>
    </div>
  );
}
