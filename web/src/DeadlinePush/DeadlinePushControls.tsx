/**
 * The deadline push's controls on the signed-in calendar page: connect a
 * provider, sync now, stop syncing, and the lines under them. The page hands
 * in what it reads anyway (the push links and the user's deadlines) and is
 * told when the links changed.
 */
import { useMemo, useState } from "react";
import { ChevronDown } from "lucide-react";
import {
  disconnectProvider,
  installedPushProviders,
  NO_PROVIDER,
  pushableDeadlines,
  pushControls,
  pushSummary,
  syncProviders,
  type DeadlinePushProvider,
} from "../lib/deadlinePush";
import { errorText } from "../lib/errors/errorText";
import { Dropdown, MenuItem, relativeTime, useToast } from "../lib/ui";
import { myDeadlines, type Task } from "../lib/workspace/tasks";
import { saveCalendarLink, type CalendarLink } from "../lib/workspace/calendar";

export interface DeadlinePushControlsProps {
  orgId: string;
  userId: string;
  /** The push zone (`pushZone` of the workspace's setting). */
  zone: string;
  links: readonly CalendarLink[];
  /** The user's deadlines as the page read them (`myDeadlines`), for the count. */
  deadlines: readonly Task[];
  /** Called after a connect, sync or disconnect recorded the links, to read them again. */
  onLinksChanged: () => void;
  /** The providers; the installation's when not given. */
  providers?: readonly DeadlinePushProvider[];
  /** Records a link; `saveCalendarLink` when not given. */
  saveLink?: typeof saveCalendarLink;
  /** Reads the user's deadlines fresh; `myDeadlines` when not given. */
  readDeadlines?: () => Promise<Task[]>;
}

export function DeadlinePushControls(props: DeadlinePushControlsProps) {
  const { orgId, userId, zone, links, deadlines, onLinksChanged } = props;
  const toast = useToast();
  const providers = useMemo(() => props.providers ?? installedPushProviders(), [props.providers]);
  const [busy, setBusy] = useState(false);
  const state = pushControls(providers, links);
  const save = props.saveLink ?? saveCalendarLink;

  if (state.kind === "none") return <p className="text-sm text-muted">{NO_PROVIDER}</p>;

  const run = async (chosen: DeadlinePushProvider[]) => {
    setBusy(true);
    try {
      const outcome = await syncProviders(chosen, links, {
        orgId,
        userId,
        zone,
        readDeadlines: props.readDeadlines ?? (() => myDeadlines(orgId, userId)),
        saveLink: (p, id, enabled, count, error) => save(p, id, enabled, count, error),
      });
      onLinksChanged();
      toast(outcome.text, outcome.failed ? "err" : "ok");
    } finally {
      setBusy(false);
    }
  };
  const stop = async (p: DeadlinePushProvider) => {
    setBusy(true);
    try {
      const text = await disconnectProvider(p, links, (provider, id, enabled, count, error) => save(provider, id, enabled, count, error));
      onLinksChanged();
      toast(text);
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const menuButton = (label: string) =>
    function MenuTrigger({ open, toggle }: { open: boolean; toggle: () => void }) {
      return (
        <button type="button" className="btn-outline" aria-haspopup="menu" aria-expanded={open} disabled={busy} onClick={toggle}>
          {label}
          <ChevronDown size={14} aria-hidden="true" />
        </button>
      );
    };

  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-2">
        {state.kind === "connect" && state.providers.length === 1 && (
          <button type="button" className="btn-outline" disabled={busy} onClick={() => void run(state.providers)}>
            Connect {state.providers[0]!.label}
          </button>
        )}
        {state.kind === "connect" && state.providers.length > 1 && (
          <Dropdown width={300} trigger={menuButton("Connect a calendar")}>
            {(close) =>
              state.providers.map((p) => (
                <MenuItem
                  key={p.provider}
                  onClick={() => {
                    close();
                    void run([p]);
                  }}
                >
                  <span className="block">{p.label}</span>
                  <span className="block whitespace-normal text-xs text-muted">{p.scopeNote}</span>
                </MenuItem>
              ))
            }
          </Dropdown>
        )}
        {state.kind === "enabled" && (
          <>
            <span className="text-sm text-muted">{state.syncedAt ? `Synced ${relativeTime(state.syncedAt)}` : "Connected"}</span>
            <button type="button" className="btn-outline" disabled={busy} onClick={() => void run(state.enabled)}>
              Sync now
            </button>
            <Dropdown width={280} align="end" trigger={menuButton("Stop syncing")}>
              {(close) => (
                <>
                  {state.enabled.map((p) => (
                    <MenuItem
                      key={`stop-${p.provider}`}
                      onClick={() => {
                        close();
                        void stop(p);
                      }}
                    >
                      Stop syncing {p.label}
                    </MenuItem>
                  ))}
                  {state.others.map((p) => (
                    <MenuItem
                      key={`also-${p.provider}`}
                      onClick={() => {
                        close();
                        void run([p]);
                      }}
                    >
                      Also connect {p.label}
                    </MenuItem>
                  ))}
                </>
              )}
            </Dropdown>
          </>
        )}
        {busy && (
          <button type="button" className="btn-ghost" title="Stop waiting for the sign-in in the browser" onClick={() => providers.forEach((p) => p.cancelSignIn())}>
            Cancel
          </button>
        )}
      </div>
      {state.errors.map((line) => (
        <p key={line} className="text-sm text-red-600">
          {line}
        </p>
      ))}
      {state.kind === "enabled" && (
        <p className="text-sm text-muted">{pushSummary(pushableDeadlines(deadlines, userId).length, state.enabled)}</p>
      )}
    </div>
  );
}
