/** Whole mailboxes from a folder, a backup archive or loose mail files, into one account. */
import { useEffect, useRef, useState } from "react";
import { Archive, FileText, FolderOpen, Upload } from "lucide-react";
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { errorText } from "../lib/errors/errorText";
import { formatBytes } from "../lib/format/format";
import { readPlanItems } from "../lib/transfer/layouts";
import { folderLabel, importTargets, planImport, type ImportPlan, type PlanFolder } from "../lib/transfer/plan";
import { transferIo, type Picked } from "../lib/transfer/io";
import { useToast } from "../lib/ui";
import type { MailView } from "../MainWindow/mailView";
import { AccountSelect, Field, plural, StatusLines } from "./shared";

export const NOTHING_FOUND = "No mail found there. Pick a Maildir folder (with cur and new inside), an .mbox file, or .eml files.";

type Kind = "folder" | "archive" | "files";

const SOURCES: { kind: Kind; label: string; hint: string; icon: typeof FolderOpen }[] = [
  { kind: "folder", label: " A folder", hint: "Maildir, Apple Mail", icon: FolderOpen },
  { kind: "archive", label: " A backup file", hint: ".zip, .tar.gz", icon: Archive },
  { kind: "files", label: " Mail files", hint: ".mbox, .eml, .emlx", icon: FileText },
];

function folderSummary(f: PlanFolder): string {
  if (f.items.some((i) => i.kind === "mbox")) return formatBytes(f.items.reduce((n, i) => n + i.size, 0));
  return String(f.items.length);
}

export function ImportTab({ accounts, onOpen }: { accounts: readonly MailAccount[]; onOpen: (view: MailView) => void }) {
  const toast = useToast();
  const [picked, setPicked] = useState<{ source: Picked; plan: ImportPlan } | null>(null);
  const [chosen, setChosen] = useState(0);
  const [target, setTarget] = useState(LOCAL_ID);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const open = useRef<number | null>(null);

  const drop = () => {
    if (open.current !== null) void transferIo.close(open.current).catch(() => {});
    open.current = null;
    setPicked(null);
  };
  useEffect(() => drop, []);

  const account = accounts.find((a) => a.id === target) ?? null;
  const local = target === LOCAL_ID;

  async function pick(kind: Kind) {
    setError(null);
    drop();
    setBusy(kind === "archive" ? "Opening the archive…" : null);
    try {
      const source = await transferIo.pick(kind);
      if (!source) return;
      const plan = planImport(source.name, source.entries, kind === "files");
      if (plan.mailboxes.length === 0) {
        void transferIo.close(source.token).catch(() => {});
        setError(NOTHING_FOUND);
        return;
      }
      open.current = source.token;
      setPicked({ source, plan });
      setChosen(0);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  }

  async function run() {
    if (!picked || !account) return;
    const { source, plan } = picked;
    const c = appController();
    const read = transferIo.reader(source.token);
    const boxes = local ? plan.mailboxes : [plan.mailboxes[chosen] ?? plan.mailboxes[0]];
    let count = 0;
    let first: string | null = null;
    setError(null);
    try {
      let made: string | null = null;
      for (const { base, folder, path } of importTargets(boxes, source.name, local)) {
        if (local && base !== made) await c.store.ensureFolder(LOCAL_ID, (made = base));
        first ??= path;
        const done = count;
        setBusy(`Importing ${folder.folder}… ${done} so far`);
        // Told of every message stored, so a failure reports what the folder kept too.
        const progress = (n: number) => {
          count = done + n;
          if (n % 25 === 0) setBusy(`Importing ${folder.folder}… ${done + n} so far`);
        };
        count = done + (await c.engine.appendAll(account.id, path, readPlanItems(folder, read), progress));
      }
      c.changed();
      if (!local) c.soon(account.id);
      toast(`${plural(count, "message")} imported`);
      if (local && first !== null) onOpen({ kind: "folder", account: LOCAL_ID, path: first });
    } catch (e) {
      c.changed();
      setError(`${count} imported, then: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  }

  const plan = picked?.plan ?? null;
  const shown = plan ? (local ? plan.mailboxes : [plan.mailboxes[chosen] ?? plan.mailboxes[0]]) : [];
  const messages = plan ? plan.mailboxes.flatMap((m) => m.folders.flatMap((f) => f.items)).filter((i) => i.kind !== "mbox").length : 0;

  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm text-muted">From a cPanel or Plesk backup, Thunderbird, Apple Mail, Google Takeout, or any program that saves Maildir, mbox or .eml.</p>
      <div className="grid grid-cols-1 gap-2 sm:grid-cols-3">
        {SOURCES.map(({ kind, label, hint, icon: Icon }) => (
          <button
            key={kind}
            type="button"
            className="btn-outline flex h-auto flex-col items-start gap-0.5 px-3 py-2 text-left"
            onClick={() => void pick(kind)}
            disabled={busy !== null}
          >
            <span className="flex items-center gap-1.5 font-medium">
              <Icon size={15} aria-hidden="true" />
              {label}
            </span>
            <span className="t-meta">{hint}</span>
          </button>
        ))}
      </div>
      {picked && plan && (
        <section className="flex flex-col gap-3 rounded-field border border-line p-3" aria-label={`In ${picked.source.name}`}>
          <h3 className="text-sm font-medium text-body">
            In {picked.source.name}
          </h3>
          {!local && plan.mailboxes.length > 1 && (
            <Field label="Which mailbox">
              <select className="input" value={chosen} onChange={(e) => setChosen(Number(e.target.value))}>
                {plan.mailboxes.map((m, i) => (
                  <option key={i} value={i}>
                    {m.name}
                  </option>
                ))}
              </select>
            </Field>
          )}
          <ul className="panel-scroll flex max-h-48 flex-col overflow-y-auto text-sm">
            {shown.flatMap((m) =>
              m.folders.map((f) => (
                <li key={`${m.name}\u0000${f.folder}`} className="flex items-center justify-between gap-3 py-0.5">
                  <span className="min-w-0 truncate">
                    {m.name ? `${m.name} › ` : ""}
                    {folderLabel(f.folder)}
                  </span>
                  <span className="t-meta shrink-0 tabular-nums">{folderSummary(f)}</span>
                </li>
              )),
            )}
          </ul>
          {plan.skipped > 0 && <p className="t-meta">{`${plural(plan.skipped, "other file")} left out.`}</p>}
        </section>
      )}
      <Field label="Put it in">
        <AccountSelect
          accounts={accounts}
          value={target}
          onChange={setTarget}
          label={(a) => (a.id === LOCAL_ID ? "On this computer only" : `${accountLabel(a)} (copied to the server too)`)}
        />
      </Field>
      <StatusLines busy={busy} error={error} />
      <div className="flex justify-end">
        <button type="button" className="btn-primary" onClick={() => void run()} disabled={!picked || !account || busy !== null}>
          <Upload size={15} aria-hidden="true" />
          {" Import"}
          {messages > 0 ? ` ${messages} messages` : ""}
        </button>
      </div>
    </div>
  );
}
