/**
 * Connecting, syncing and disconnecting the deadline push's providers, and
 * what the calendar page's controls show for them.
 */
import type { LoopbackDeps } from "../accounts/oauth";
import { runtimeConfig, msTenant, type RuntimeConfig } from "../config/runtimeConfig";
import type { CalendarLink } from "../workspace/calendar";
import type { Task } from "../workspace/tasks";
import { googleCalendarPush } from "./google";
import { microsoftCalendarPush } from "./microsoft";
import type { DeadlinePushProvider } from "./provider";
import type { BridgeFetchFn } from "../net/fetch";
import { pushAuth, type PushProviderKind } from "./signIn";
import type { OAuthProvider } from "../accounts/oauth";

export const NO_PROVIDER = "No calendar provider is set up for this installation";

export interface PushSetup extends LoopbackDeps {
  fetch: BridgeFetchFn;
  appBase: () => string;
  sleep?: (ms: number) => Promise<void>;
  /** Endpoints of a test's own: the APIs' bases and the sign-in endpoints. */
  endpoints?: Partial<Record<PushProviderKind, { apiBase: string; oauth: OAuthProvider }>>;
}

/** Both providers, each configured when the runtime settings carry its client id. */
export function deadlinePushProviders(setup: PushSetup, config: RuntimeConfig = runtimeConfig()): DeadlinePushProvider[] {
  const make = (kind: PushProviderKind, clientId: string) => {
    const ends = setup.endpoints?.[kind];
    const deps = {
      fetch: setup.fetch,
      sleep: setup.sleep,
      appBase: setup.appBase,
      configured: clientId !== "",
      apiBase: ends?.apiBase,
      auth: pushAuth(kind, { clientId, tenant: msTenant(config), provider: ends?.oauth }, setup),
    };
    return kind === "google" ? googleCalendarPush(deps) : microsoftCalendarPush(deps);
  };
  return [make("google", config.googleClientId), make("microsoft", config.msClientId)];
}

/** The deadlines the push sends: dated, not closed, assigned to the user. */
export function pushableDeadlines(tasks: readonly Task[], userId: string): Task[] {
  return tasks.filter(
    (t) => Boolean(t.due_date) && t.status?.type !== "closed" && t.assignees.some((a) => a?.id === userId),
  );
}

export interface PushRun {
  orgId: string;
  userId: string;
  zone: string;
  /** The user's deadlines, read fresh (`myDeadlines`). */
  readDeadlines(): Promise<Task[]>;
  /** `saveCalendarLink`. */
  saveLink(provider: string, calendarId: string, enabled: boolean, count: number | null, error: string | null): Promise<void>;
}

export interface PushOutcome {
  text: string;
  failed: boolean;
}

function messageOf(e: unknown): string {
  return e instanceof Error && e.message ? e.message : String(e);
}

/** Connects or syncs each provider in turn and records its link; one line per provider, joined by ". ". */
export async function syncProviders(
  providers: readonly DeadlinePushProvider[],
  links: readonly CalendarLink[],
  run: PushRun,
): Promise<PushOutcome> {
  const lines: string[] = [];
  let failed = false;
  for (const p of providers) {
    const link = links.find((l) => l.provider === p.provider);
    let calendarId: string | null = link?.calendar_id || null;
    try {
      calendarId = await p.ensureCalendar(calendarId, run.zone);
      const tasks = pushableDeadlines(await run.readDeadlines(), run.userId);
      const counts = await p.sync(calendarId, run.orgId, tasks, run.zone);
      await run.saveLink(p.provider, calendarId, true, counts.total, null);
      lines.push(
        counts.added + counts.updated + counts.removed === 0
          ? `${p.label} already up to date`
          : `${p.label} — ${counts.added} added, ${counts.updated} changed, ${counts.removed} removed`,
      );
    } catch (e) {
      failed = true;
      const message = messageOf(e);
      await run.saveLink(p.provider, calendarId ?? "", link?.enabled ?? false, null, message).catch(() => {});
      lines.push(`${p.label} — ${message}`);
    }
  }
  return { text: lines.join(". "), failed };
}

/** Drops the provider's sign-in and records its link as not enabled; the calendar stays. */
export async function disconnectProvider(
  provider: DeadlinePushProvider,
  links: readonly CalendarLink[],
  saveLink: PushRun["saveLink"],
): Promise<string> {
  provider.forget();
  const link = links.find((l) => l.provider === provider.provider);
  await saveLink(provider.provider, link?.calendar_id ?? "", false, null, null);
  return `Disconnected. The Varnoke calendar in ${provider.label} is left as it is.`;
}

/** What the controls show. */
export type PushControls =
  | { kind: "none" }
  | { kind: "connect"; providers: DeadlinePushProvider[]; errors: string[] }
  | {
      kind: "enabled";
      /** The oldest sync time when every enabled link has one, else null ("Connected"). */
      syncedAt: string | null;
      enabled: DeadlinePushProvider[];
      others: DeadlinePushProvider[];
      errors: string[];
    };

/** The controls' state from the configured providers and the links. */
export function pushControls(providers: readonly DeadlinePushProvider[], links: readonly CalendarLink[]): PushControls {
  const configured = providers.filter((p) => p.configured);
  if (configured.length === 0) return { kind: "none" };
  const linkOf = (p: DeadlinePushProvider) => links.find((l) => l.provider === p.provider);
  const errors = configured.flatMap((p) => {
    const error = linkOf(p)?.last_error;
    return error ? [`${p.label}: last sync failed — ${error}`] : [];
  });
  const enabled = configured.filter((p) => linkOf(p)?.enabled);
  if (enabled.length === 0) return { kind: "connect", providers: configured, errors };
  const times = enabled.map((p) => linkOf(p)?.last_sync_at ?? null);
  const syncedAt = times.every((t) => t && !Number.isNaN(Date.parse(t)))
    ? times.reduce((a, b) => (Date.parse(b!) < Date.parse(a!) ? b : a))
    : null;
  return { kind: "enabled", syncedAt, enabled, others: configured.filter((p) => !enabled.includes(p)), errors };
}

/** The line under the controls while some provider is enabled. */
export function pushSummary(count: number, enabled: readonly DeadlinePushProvider[]): string {
  return `${count} of your open deadlines go to a calendar called "Varnoke" in ${enabled.map((p) => p.label).join(" and ")}. Sync runs when you press the button — there is no server to run it while Varnoke is closed.`;
}
