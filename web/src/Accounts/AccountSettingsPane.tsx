/**
 * One mailbox's settings: edits go into a working copy and are stored by
 * "Save"; the folders kept on this computer and the removal act at once.
 */
import { useEffect, useState, type ReactNode } from "react";
import { Trash2 } from "lucide-react";
import type { MailAccount } from "../lib/accounts/account";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { inlinePictureBytes } from "../lib/mime/outgoing";
import type { MailFolder } from "../lib/store/types";
import { useToast } from "../lib/ui";
import { AliasesEditor } from "./AliasesEditor";
import { SIGNATURE_PICTURE_LIMIT, SignatureEditor } from "./SignatureEditor";

export interface AccountSettingsPaneProps {
  account: MailAccount;
  onRemoved: () => void;
}

type Choice<T> = readonly (readonly [T, string])[];

const KEEP: Choice<MailAccount["offline"]> = [
  ["year", "The last 12 months"],
  ["all", "Everything"],
  ["headers", "Just the list"],
];
const EVERY: Choice<number> = [2, 5, 10, 15, 30, 60].map((n) => [n, `${n} minutes`] as const);
const DELETE_TO: Choice<"trash" | "archive"> = [
  ["trash", "The Trash"],
  ["archive", "The Archive"],
];
const ERASE: Choice<0 | 1 | 7 | 30 | -1> = [
  [0, "Never"],
  [1, "After a day"],
  [7, "After a week"],
  [30, "After a month"],
  [-1, "When I quit the app"],
];
const RECEIPTS: Choice<"ask" | "never" | "always"> = [
  ["ask", "Ask me each time"],
  ["never", "Never send one"],
  ["always", "Send one (still asks when the request looks odd)"],
];
const FORMAT: Choice<"rich" | "plain"> = [
  ["rich", "Formatted text (bold, lists, colours…)"],
  ["plain", "Plain text"],
];

/** Fields whose absence reads as this value: a record without them equals one with them. */
const READ_AS: Partial<Record<keyof MailAccount, unknown>> = {
  deleteTo: "trash",
  emptyTrashDays: 0,
  receipts: "ask",
  format: "rich",
  signature: "",
  signatureHtml: null,
};

/** The record as compared for "changed": defaults and empty lists dropped, keys in order. */
export function settingsText(account: MailAccount): string {
  const fields = Object.entries(account).filter(([key, value]) => {
    if (key === "aliases") return Array.isArray(value) && value.length > 0;
    return key in READ_AS ? value !== READ_AS[key as keyof MailAccount] && value !== undefined : true;
  });
  fields.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify(fields);
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <span className="t-meta self-center">{label}</span>
      {children}
    </>
  );
}

function Select<T extends string | number>(props: {
  label: string;
  value: T;
  choices: Choice<T>;
  onChange: (value: T) => void;
}) {
  const { label, value, choices, onChange } = props;
  return (
    <select
      className="input"
      aria-label={label}
      value={String(value)}
      onChange={(e) => onChange(choices.find(([v]) => String(v) === e.target.value)![0])}
    >
      {choices.map(([v, text]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function AccountSettingsPane({ account, onRemoved }: AccountSettingsPaneProps) {
  const toast = useToast();
  const storedJson = JSON.stringify(account);
  const [copy, setCopy] = useState<MailAccount>(account);
  const [confirming, setConfirming] = useState(false);
  const [working, setWorking] = useState(false);

  // A new stored record replaces the working copy and closes the question.
  useEffect(() => {
    setCopy(JSON.parse(storedJson) as MailAccount);
    setConfirming(false);
  }, [storedJson]);

  const changed = settingsText(copy) !== settingsText(account);
  const tooBig = inlinePictureBytes(copy.signatureHtml ?? "") > SIGNATURE_PICTURE_LIMIT;
  const set = (patch: Partial<MailAccount>) => setCopy((c) => ({ ...c, ...patch }));

  const folders = useData<MailFolder[]>(() => appController().store.folders(account.id), [account.id], [], [scope.account(account.id)]);

  const save = async () => {
    const controller = appController();
    setWorking(true);
    try {
      await controller.store.saveAccount(copy);
      void controller.watch().catch(() => {});
      void controller.quitHook().catch(() => {});
      controller.changed();
      toast("Saved");
      if (copy.offline !== account.offline) controller.soon(account.id);
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setWorking(false);
    }
  };

  const keep = async (folder: MailFolder, on: boolean) => {
    const controller = appController();
    try {
      await controller.store.setKeep(account.id, folder.path, on);
      controller.changed(scope.account(account.id));
      if (on) controller.soon(account.id);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const remove = async () => {
    const controller = appController();
    setWorking(true);
    try {
      await controller.removeMailbox(account);
      void controller.watch().catch(() => {});
      void controller.quitHook().catch(() => {});
      controller.changed();
      onRemoved();
      toast("Removed");
    } catch (e) {
      toast(errorText(e), "err");
      setWorking(false);
    }
  };

  return (
    <div className="space-y-5">
      <div className="grid grid-cols-1 gap-x-3 gap-y-1 sm:grid-cols-[minmax(10rem,auto)_1fr] sm:gap-y-2">
        <Row label="Your name on mail you send">
          <input className="input" aria-label="Your name on mail you send" value={copy.name} onChange={(e) => set({ name: e.target.value })} />
        </Row>
        <Row label="Called in the sidebar">
          <input
            className="input"
            aria-label="Called in the sidebar"
            placeholder={copy.address}
            value={copy.label ?? ""}
            onChange={(e) => set({ label: e.target.value === "" ? null : e.target.value })}
          />
        </Row>
        <Row label="Keep on this computer">
          <Select label="Keep on this computer" value={copy.offline} choices={KEEP} onChange={(offline) => set({ offline })} />
        </Row>
        <Row label="Check for new mail every">
          <Select label="Check for new mail every" value={copy.every} choices={EVERY} onChange={(every) => set({ every })} />
        </Row>
        <Row label="Delete moves mail to">
          <Select label="Delete moves mail to" value={copy.deleteTo ?? "trash"} choices={DELETE_TO} onChange={(deleteTo) => set({ deleteTo })} />
        </Row>
        <Row label="Erase what is in the Trash">
          <Select
            label="Erase what is in the Trash"
            value={copy.emptyTrashDays ?? 0}
            choices={ERASE}
            onChange={(emptyTrashDays) => set({ emptyTrashDays })}
          />
        </Row>
        <Row label="When someone asks for a read receipt">
          <Select label="Read receipts" value={copy.receipts ?? "ask"} choices={RECEIPTS} onChange={(receipts) => set({ receipts })} />
        </Row>
        <Row label="Write new messages as">
          <Select label="Write new messages as" value={copy.format ?? "rich"} choices={FORMAT} onChange={(format) => set({ format })} />
        </Row>
      </div>

      <div role="group" aria-label="Signature">
        <p className="t-meta mb-1">Signature, put under what you write from this mailbox</p>
        <SignatureEditor key={account.id} account={account} onChange={(s) => set(s)} />
      </div>

      <AliasesEditor account={copy} onChange={(aliases) => set({ aliases })} />

      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={copy.sentCopy} onChange={(e) => set({ sentCopy: e.target.checked })} />
        Put a copy of what I send in the server's Sent folder
        <span className="t-micro">(off for Gmail and Microsoft, which do it themselves)</span>
      </label>

      {changed && (
        // Kept in sight at the bottom of the pane while the pane scrolls.
        <div className="sticky -bottom-4 -mx-4 border-t border-line bg-surface px-4 pb-4 pt-2 md:-bottom-5 md:-mx-5 md:px-5 md:pb-5">
          <button type="button" className="btn-primary" onClick={() => void save()} disabled={tooBig || working}>
            Save
          </button>
        </div>
      )}

      <div>
        <p className="t-section mb-1">Folders kept on this computer</p>
        <ul className="panel-scroll max-h-48 overflow-y-auto rounded-field border border-line" aria-label="Folders kept on this computer">
          {folders.data.map((f) => (
            <li key={f.path} className="flex items-center gap-2 border-b border-line px-3 py-1 text-sm last:border-b-0">
              <input
                type="checkbox"
                aria-label={f.path}
                checked={f.keep !== 0}
                onChange={(e) => void keep(f, e.target.checked)}
              />
              <span className="min-w-0 flex-1 truncate">{f.path}</span>
              <span className="t-micro tabular-nums">{f.total > 0 ? f.total : ""}</span>
            </li>
          ))}
        </ul>
      </div>

      {account.imap && account.smtp && (
        <p className="t-micro">
          {`${account.imap.host}:${account.imap.port} · ${account.smtp.host}:${account.smtp.port}`}
          {account.pin ? " · certificate trusted by you" : ""}
        </p>
      )}

      <div className="border-t border-line pt-4">
        {confirming ? (
          <div role="alertdialog" aria-label="Remove this mailbox" className="rounded-field border border-red-300 p-3 text-sm dark:border-red-800">
            <p>
              This removes {account.address} and its mail from this computer, and its password from the keychain. Nothing changes
              on the server.
            </p>
            <div className="mt-2 flex gap-2">
              <button type="button" className="btn-danger" autoFocus onClick={() => void remove()} disabled={working}>
                Remove
              </button>
              <button type="button" className="btn-ghost" onClick={() => setConfirming(false)} disabled={working}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="btn-outline text-red-600 dark:text-red-400" onClick={() => setConfirming(true)}>
            <Trash2 size={14} aria-hidden="true" />
            Remove this mailbox
          </button>
        )}
      </div>
    </div>
  );
}
