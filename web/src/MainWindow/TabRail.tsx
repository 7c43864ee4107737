/** The narrow bar at the window's left: the three tabs, then the mailbox, transfer and settings buttons. */
import type { ComponentType } from "react";
import { ArrowLeftRight, Calendar, Mail, MailPlus, Settings, Users } from "lucide-react";
import { classNames } from "../lib/ui";

export type Tab = "mail" | "calendar" | "contacts";

export interface TabRailProps {
  tab: Tab;
  onTab: (tab: Tab) => void;
  onAddMailbox: () => void;
  onTransfer: () => void;
  onSettings: () => void;
}

const TABS: readonly { tab: Tab; title: string; icon: ComponentType<{ size?: number; "aria-hidden"?: boolean }> }[] = [
  { tab: "mail", title: "Mail", icon: Mail },
  { tab: "calendar", title: "Calendar", icon: Calendar },
  { tab: "contacts", title: "Contacts", icon: Users },
];

function RailButton({ title, icon: Icon, onClick }: { title: string; icon: (typeof TABS)[number]["icon"]; onClick: () => void }) {
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className="flex size-10 items-center justify-center rounded-field text-muted hover:bg-surface-hover hover:text-body">
      <Icon size={19} aria-hidden />
    </button>
  );
}

export function TabRail({ tab, onTab, onAddMailbox, onTransfer, onSettings }: TabRailProps) {
  return (
    <nav aria-label="Varnoke Mail & Calendar" className="flex w-14 shrink-0 flex-col items-center gap-1 border-r border-line bg-surface py-3">
      <div role="tablist" aria-orientation="vertical" className="flex flex-col items-center gap-1">
        {TABS.map(({ tab: t, title, icon: Icon }) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            title={title}
            onClick={() => onTab(t)}
            className={classNames(
              "flex w-12 flex-col items-center gap-0.5 rounded-field py-1.5 text-[10px] font-medium",
              tab === t ? "bg-surface-active text-brand-700 dark:text-brand-300" : "text-muted hover:bg-surface-hover hover:text-body",
            )}
          >
            <Icon size={19} aria-hidden />
            {title}
          </button>
        ))}
      </div>
      <div className="flex-1" />
      <RailButton title="Add a mailbox" icon={MailPlus} onClick={onAddMailbox} />
      <RailButton title="Import and export" icon={ArrowLeftRight} onClick={onTransfer} />
      <RailButton title="Settings" icon={Settings} onClick={onSettings} />
    </nav>
  );
}
