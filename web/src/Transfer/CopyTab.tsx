/** One folder at a time from one account into another; nothing is deleted at the source. */
import { useEffect, useState } from "react";
import { Copy } from "lucide-react";
import { LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { errorText } from "../lib/errors/errorText";
import { copyTargetName } from "../lib/transfer/plan";
import type { MailFolder } from "../lib/store/types";
import { useToast } from "../lib/ui";
import { folderDisplayName } from "../Sidebar/folders";
import { AccountSelect, Field, orderedFolders, plural, StatusLines } from "./shared";

export function CopyTab({ accounts }: { accounts: readonly MailAccount[] }) {
  const toast = useToast();
  const [from, setFrom] = useState(() => accounts.find((a) => a.id !== LOCAL_ID)?.id ?? "");
  const [folder, setFolder] = useState("");
  const [to, setTo] = useState("");
  const [name, setName] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const source = accounts.find((a) => a.id === from) ?? null;
  const folders = useData(
    async () => ({ account: from, list: from ? await orderedFolders(from) : [] }),
    [from],
    { account: "", list: [] as MailFolder[] },
    [scope.folder(from)],
  );
  const list = folders.data.account === from ? folders.data.list : [];
  const targets = accounts.filter((a) => a.id !== from);

  useEffect(() => {
    if (!from && accounts.length > 0) setFrom(accounts.find((a) => a.id !== LOCAL_ID)?.id ?? "");
  }, [accounts, from]);
  useEffect(() => {
    if (list.length > 0 && !list.some((f) => f.path === folder)) setFolder(list[0].path);
  }, [list, folder]);
  useEffect(() => {
    if (targets.length > 0 && !targets.some((a) => a.id === to)) setTo(targets[0].id);
  }, [targets, to]);
  // A new source folder proposes its own name.
  useEffect(() => {
    const f = list.find((x) => x.path === folder);
    if (f && source) setName(copyTargetName(source, f));
  }, [folder, source?.id, list.length]); // eslint-disable-line react-hooks/exhaustive-deps

  if (accounts.length < 2) {
    return <p className="text-sm text-muted">Add the mailbox you are moving to first; then copy folders into it here.</p>;
  }

  async function run() {
    const target = accounts.find((a) => a.id === to);
    if (!source || !target || !folder || !name.trim()) return;
    const c = appController();
    setError(null);
    setBusy("Copying…");
    try {
      const n = await c.engine.copyFolder({ account: source.id, folder }, target.id, name.trim(), (done, total) =>
        setBusy(`Copying… ${done} of ${total}`),
      );
      c.changed();
      if (target.id !== LOCAL_ID) c.soon(target.id);
      toast(`${plural(n, "message")} copied`);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-muted">
        Moving to a new host? Copy each folder across, with read, starred and replied marks and the original dates. Nothing is deleted from where it came from.
      </p>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        <Field label="From">
          <AccountSelect accounts={accounts} value={from} onChange={setFrom} />
        </Field>
        <Field label="Folder">
          <select className="input" value={folder} onChange={(e) => setFolder(e.target.value)}>
            {list.map((f) => (
              <option key={f.path} value={f.path}>
                {`${folderDisplayName(f, from !== LOCAL_ID)} (${f.total})`}
              </option>
            ))}
          </select>
        </Field>
        <Field label="To">
          <AccountSelect accounts={targets} value={to} onChange={setTo} />
        </Field>
        <Field label="Into the folder">
          <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
      </div>
      <StatusLines busy={busy} error={error} />
      <div className="flex justify-end">
        <button type="button" className="btn-primary" onClick={() => void run()} disabled={busy !== null || !folder || !to || !name.trim()}>
          <Copy size={15} aria-hidden="true" />
          {" Copy"}
        </button>
      </div>
    </div>
  );
}
