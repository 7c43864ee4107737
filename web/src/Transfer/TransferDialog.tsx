/** The "Import and export" dialog: Import, Export and Copy to another mailbox. */
import { useState } from "react";
import type { MailAccount } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { classNames, Modal } from "../lib/ui";
import type { MailView } from "../MainWindow/mailView";
import { CopyTab } from "./CopyTab";
import { ExportTab } from "./ExportTab";
import { ImportTab } from "./ImportTab";
import { orderAccounts } from "./shared";

export interface TransferDialogProps {
  onClose: () => void;
  onOpen: (view: MailView) => void;
}

const TABS = [
  { id: "import", label: "Import" },
  { id: "export", label: "Export" },
  { id: "copy", label: "Copy to another mailbox" },
] as const;

type TabId = (typeof TABS)[number]["id"];

export function TransferDialog({ onClose, onOpen }: TransferDialogProps) {
  const [tab, setTab] = useState<TabId>("import");
  const accounts = useData(async () => orderAccounts(await appController().store.accounts<MailAccount>()), [], [] as MailAccount[], [
    scope.accounts(),
  ]);

  function onKey(e: React.KeyboardEvent) {
    const at = TABS.findIndex((t) => t.id === tab);
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = TABS[(at + step + TABS.length) % TABS.length];
    setTab(next.id);
    document.getElementById(`transfer-tab-${next.id}`)?.focus();
  }

  return (
    <Modal open onClose={onClose} title="Import and export" width="max-w-xl" noUrl>
      <div role="tablist" aria-label="Import and export" className="panel-scroll -mt-1 mb-4 flex gap-1 overflow-x-auto overflow-y-hidden border-b border-line" onKeyDown={onKey}>
        {TABS.map((t) => (
          <button
            key={t.id}
            id={`transfer-tab-${t.id}`}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            aria-controls="transfer-panel"
            tabIndex={tab === t.id ? 0 : -1}
            onClick={() => setTab(t.id)}
            className={classNames(
              "shrink-0 whitespace-nowrap border-b-2 px-2.5 py-2 text-sm sm:px-3",
              tab === t.id ? "border-accent-500 font-medium text-body" : "border-transparent text-muted hover:text-body",
            )}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div id="transfer-panel" role="tabpanel" aria-labelledby={`transfer-tab-${tab}`}>
        {accounts.loading && accounts.data.length === 0 ? null : tab === "import" ? (
          <ImportTab accounts={accounts.data} onOpen={onOpen} />
        ) : tab === "export" ? (
          <ExportTab accounts={accounts.data} />
        ) : (
          <CopyTab accounts={accounts.data} />
        )}
      </div>
    </Modal>
  );
}

export default TransferDialog;
