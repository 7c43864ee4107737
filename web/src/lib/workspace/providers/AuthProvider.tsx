/**
 * The workspace session and the signed-in user's profile. A change from one
 * user to another, and every sign-out, empties the page's query cache and
 * forgets the selected workspace, so nothing of one user shows for another.
 */
import type { Session } from "@supabase/supabase-js";
import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { workspaceClient } from "../client";
import { localStore } from "../localStore";
import { WorkspaceError } from "../result";
import type { Profile } from "../tasks";
import { userProfile } from "../workspaces";

/** The local-storage key of the selected workspace. */
export const SELECTED_ORG_KEY = "varnoke.org";

export type UserProfile = Profile & { super_admin?: boolean };

export interface AuthState {
  session: Session | null;
  user: UserProfile | null;
  loading: boolean;
  signIn(email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
}

const AuthContext = createContext<AuthState | null>(null);

export function useAuth(): AuthState {
  const auth = useContext(AuthContext);
  if (!auth) throw new Error("useAuth needs the workspace providers around the page.");
  return auth;
}

function auth() {
  return workspaceClient().auth;
}

export function AuthProvider({ children }: { children?: ReactNode }) {
  const queries = useQueryClient();
  const [session, setSession] = useState<Session | null>(null);
  const [user, setUser] = useState<UserProfile | null>(null);
  const [loading, setLoading] = useState(true);
  const userId = useRef<string | null>(null);

  const forget = useCallback(() => {
    queries.clear();
    localStore.remove(SELECTED_ORG_KEY);
  }, [queries]);

  const loadProfile = useCallback(async (id: string) => {
    try {
      const profile = await userProfile(id);
      if (userId.current === id) setUser(profile);
    } catch {
      if (userId.current === id) setUser(null);
    }
  }, []);

  useEffect(() => {
    let live = true;
    let unsubscribe = () => {};
    const follow = (next: Session | null) => {
      const before = userId.current;
      const after = next?.user.id ?? null;
      userId.current = after;
      setSession(next);
      if (before !== after) {
        if (before !== null) forget();
        setUser(null);
        // Not inside the client's own callback: the profile read waits for its lock.
        if (after) setTimeout(() => void loadProfile(after), 0);
      }
    };
    try {
      const { data } = auth().onAuthStateChange((_event, next) => {
        if (live) follow(next);
      });
      unsubscribe = () => data.subscription.unsubscribe();
      auth()
        .getSession()
        .then(async ({ data: got }) => {
          if (!live) return;
          const id = got.session?.user.id ?? null;
          userId.current = id;
          setSession(got.session);
          if (id) await loadProfile(id);
        })
        .catch(() => {})
        .finally(() => live && setLoading(false));
    } catch {
      // No usable client: the workspace stays signed out.
      setLoading(false);
    }
    return () => {
      live = false;
      unsubscribe();
    };
  }, [forget, loadProfile]);

  const value = useMemo<AuthState>(
    () => ({
      session,
      user,
      loading,
      async signIn(email, password) {
        const { error } = await auth().signInWithPassword({ email, password });
        if (error) throw new WorkspaceError(error);
      },
      async signOut() {
        try {
          await auth().signOut();
        } finally {
          forget();
          userId.current = null;
          setUser(null);
          setSession(null);
        }
      },
    }),
    [session, user, loading, forget],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
