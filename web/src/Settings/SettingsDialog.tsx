/**
 * Every setting of the mail side in one dialog: a pane per mailbox and the
 * named panes, with the room the mail takes on this computer below.
 */
import { useEffect, useRef, useState, type ComponentType } from "react";
import { accountLabel, LOCAL_ID, type MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { formatBytes } from "../lib/format/format";
import { classNames, Modal } from "../lib/ui";
import { AccountSettingsPane } from "../Accounts/AccountSettingsPane";
import { NAMED_PANES, type PaneId } from "./panes";

export interface SettingsDialogProps {
  onClose: () => void;
}

/** The mail accounts, the built-in one left out. */
async function mailAccounts(): Promise<MailAccount[]> {
  const all = await appController().store.accounts<MailAccount>();
  return all.filter((a) => a.id !== LOCAL_ID);
}

function useMailSize(): number | null {
  const [size, setSize] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    appController()
      .fileUsage()
      .then(
        (n) => live && setSize(n),
        () => {},
      );
    return () => {
      live = false;
    };
  }, []);
  return size;
}

function Entry({ current, onClick, children }: { current: boolean; onClick: () => void; children: React.ReactNode }) {
  const ref = useRef<HTMLButtonElement>(null);
  // In a narrow window the entries run across the top: keep the shown one in sight.
  useEffect(() => {
    if (current) ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [current]);
  return (
    <button
      ref={ref}
      type="button"
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={classNames(
        "flex shrink-0 items-center gap-2 whitespace-nowrap rounded-control px-2 py-1.5 text-left text-sm md:w-full",
        current ? "bg-surface-active font-medium text-body" : "text-muted hover:bg-surface-hover hover:text-body",
      )}
    >
      {children}
    </button>
  );
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
  const accounts = useData(mailAccounts, [], [], [scope.accounts()]);
  const [chosen, setChosen] = useState<string | null>(null);
  const size = useMailSize();

  const named = NAMED_PANES.find((p) => p.id === chosen);
  const account = named ? null : (accounts.data.find((a) => a.id === chosen) ?? accounts.data[0] ?? null);
  const Pane: ComponentType | null = named?.pane ?? null;

  return (
    <Modal
      open
      onClose={onClose}
      title="Settings"
      width="max-w-4xl"
      footer={
        <div className="flex w-full items-center gap-3 text-sm">
          <span className="t-meta mr-auto">Mail on this computer: {size == null ? "…" : formatBytes(size)}</span>
          <button type="button" className="btn-outline" onClick={() => void appController().revealData().catch(() => {})}>
            Show the folder
          </button>
        </div>
      }
    >
      <div className="-mx-5 -my-3 flex h-[min(68vh,40rem)] min-h-[18rem] flex-col md:flex-row">
        <nav
          aria-label="Settings"
          className="panel-scroll flex shrink-0 gap-0.5 overflow-x-auto border-b border-line p-2 md:block md:w-52 md:space-y-0.5 md:overflow-y-auto md:border-b-0 md:border-r"
        >
          {accounts.data.length === 0 && !accounts.loading && <p className="t-meta px-2 py-1.5">No mailboxes yet.</p>}
          {accounts.data.map((a) => (
            <Entry key={a.id} current={account?.id === a.id} onClick={() => setChosen(a.id)}>
              <span className="size-2.5 shrink-0 rounded-full" style={{ backgroundColor: a.colour }} aria-hidden="true" />
              <span className="min-w-0 truncate">{accountLabel(a)}</span>
            </Entry>
          ))}
          {NAMED_PANES.length > 0 && <div className="mx-1 border-l border-line md:mx-0 md:my-2 md:border-l-0 md:border-t" role="separator" />}
          {NAMED_PANES.map(({ id, label, icon: Icon }) => (
            <Entry key={id} current={chosen === id} onClick={() => setChosen(id as PaneId)}>
              <Icon size={15} aria-hidden="true" className="shrink-0" />
              {label}
            </Entry>
          ))}
        </nav>
        <section className="panel-scroll min-h-0 min-w-0 flex-1 overflow-y-auto p-4 md:p-5" aria-label={named?.label ?? (account ? accountLabel(account) : undefined)}>
          {Pane ? <Pane /> : account ? <AccountSettingsPane key={account.id} account={account} onRemoved={() => setChosen(null)} /> : null}
        </section>
      </div>
    </Modal>
  );
}
