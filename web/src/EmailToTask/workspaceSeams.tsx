/**
 * What the dialog takes from the workspace's shared providers: the mail
 * host, the session, the sign-in form, the remembered choice and the
 * addresses of the workspace's web pages. Kept in one place so the dialog
 * reads them the same way wherever they come from.
 */
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import type { Session } from "@supabase/supabase-js";
import { appBaseUrl } from "../lib/config/runtimeConfig";
import { errorText } from "../lib/errors/errorText";
import { workspaceClient } from "../lib/workspace/client";
import { localStore } from "../lib/workspace/localStore";
import type { MailHostItem } from "./mailHostItem";

/** The program that embeds a workspace screen. */
export interface MailHost {
  name: string;
  noEmail: string;
  read(): Promise<MailHostItem | null>;
  openLink(url: string): void;
  addToCalendar(url: string): Promise<void>;
  close?(): void;
}

const HostContext = createContext<MailHost | null>(null);

export function HostProvider({ host, children }: { host: MailHost; children?: ReactNode }) {
  return <HostContext.Provider value={host}>{children}</HostContext.Provider>;
}

export function useHost(): MailHost {
  const host = useContext(HostContext);
  if (!host) throw new Error("No mail program: wrap the page in <HostProvider>.");
  return host;
}

export interface SessionUser {
  id: string;
  email: string | null;
  fullName: string | null;
}

function userOf(session: Session | null): SessionUser | null {
  if (!session) return null;
  const name = (session.user.user_metadata as { full_name?: unknown } | undefined)?.full_name;
  return { id: session.user.id, email: session.user.email ?? null, fullName: typeof name === "string" && name ? name : null };
}

/** The signed-in user, following sign-in and sign-out. */
export function useSessionUser(): { loading: boolean; user: SessionUser | null } {
  const [state, setState] = useState<{ loading: boolean; user: SessionUser | null }>({ loading: true, user: null });
  useEffect(() => {
    let auth: ReturnType<typeof workspaceClient>["auth"];
    try {
      auth = workspaceClient().auth;
    } catch {
      // A page without the service's settings (the gate stops the app itself before this): nobody is signed in.
      setState({ loading: false, user: null });
      return;
    }
    let live = true;
    auth.getSession().then(
      ({ data }) => live && setState({ loading: false, user: userOf(data.session) }),
      () => live && setState({ loading: false, user: null }),
    );
    const { data } = auth.onAuthStateChange((_event, session) => {
      if (live) setState({ loading: false, user: userOf(session) });
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, []);
  return state;
}

/** The sign-in form: the work address and its password. */
export function WorkspaceSignIn({ compact }: { compact?: boolean }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      const { error: failed } = await workspaceClient().auth.signInWithPassword({
        email: email.trim().toLowerCase(),
        password,
      });
      if (failed) throw failed;
    } catch (e) {
      setError(errorText(e) || "Could not sign in with that email and password.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="flex flex-col gap-2 text-sm"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy) void submit();
      }}
    >
      {!compact && <p>Sign in with your Varnoke account.</p>}
      <input className="input" type="email" aria-label="Work email" placeholder="you@company.com" autoComplete="username" value={email} onChange={(e) => setEmail(e.target.value)} />
      <input className="input" type="password" aria-label="Password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      <button type="submit" className="btn-primary self-start" disabled={busy || !email.trim() || !password}>
        Sign in
      </button>
      {error && (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {error}
        </p>
      )}
    </form>
  );
}

const LAST_CHOICE_KEY = "varnoke.thunderbird.last";

export interface LastChoice {
  org?: string;
  list?: string;
}

export function readLastChoice(): LastChoice {
  const got = localStore.getJSON<unknown>(LAST_CHOICE_KEY, {});
  if (!got || typeof got !== "object") return {};
  const { org, list } = got as Record<string, unknown>;
  return { ...(typeof org === "string" ? { org } : {}), ...(typeof list === "string" ? { list } : {}) };
}

/** Merges the given members into the remembered choice. */
export function saveLastChoice(choice: LastChoice): void {
  localStore.set(LAST_CHOICE_KEY, JSON.stringify({ ...readLastChoice(), ...choice }));
}

/** The workspace's web site, without a trailing slash. */
export const workspaceSite = (): string => appBaseUrl().replace(/\/+$/, "");
export const taskPageUrl = (taskId: string): string => `${workspaceSite()}/task/${encodeURIComponent(taskId)}`;
export const calendarAppUrl = (): string => `${workspaceSite()}/calendarapp/`;
