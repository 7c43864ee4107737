/**
 * Who of the workspace is here now and with which status: a presence channel
 * per workspace keyed by user id, the statuses stored on the service, and the
 * user's own status from idle time (away after two minutes without input).
 */
import { useQuery } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { workspaceClient } from "../client";
import { wsKeys } from "../queryKeys";
import { workspaceStatus } from "../workspaces";
import { useAuth } from "./AuthProvider";
import { announcement, myStatus, otherStatus, reduceEntries, type MyStatus, type PresenceEntry, type Reduced } from "./presence";
import { useWorkspace } from "./WorkspaceProvider";

export const IDLE_MS = 120_000;
export const REEVALUATE_MS = 30_000;
const STORED_FRESH_MS = 5 * 60_000;
const IDLE_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart", "focus"] as const;

export interface PresenceState {
  online: ReadonlySet<string>;
  status(userId: string): string;
  note(userId: string): string | null;
  me: MyStatus;
}

const PresenceContext = createContext<PresenceState | null>(null);

export function usePresence(): PresenceState {
  const state = useContext(PresenceContext);
  if (!state) throw new Error("usePresence needs the workspace providers around the page.");
  return state;
}

const WINDOW_ID = typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : String(Math.random());

/** Idle after two minutes without pointer, key, wheel, touch or focus, or the page coming back into view. */
function useIdle(): boolean {
  const [idle, setIdle] = useState(false);
  useEffect(() => {
    if (typeof window === "undefined") return;
    let timer = setTimeout(() => setIdle(true), IDLE_MS);
    const active = () => {
      clearTimeout(timer);
      setIdle(false);
      timer = setTimeout(() => setIdle(true), IDLE_MS);
    };
    const visible = () => document.visibilityState === "visible" && active();
    for (const e of IDLE_EVENTS) window.addEventListener(e, active, { passive: true, capture: true });
    document.addEventListener("visibilitychange", visible);
    return () => {
      clearTimeout(timer);
      for (const e of IDLE_EVENTS) window.removeEventListener(e, active, { capture: true });
      document.removeEventListener("visibilitychange", visible);
    };
  }, []);
  return idle;
}

export function PresenceProvider({ children }: { children?: ReactNode }) {
  const { session } = useAuth();
  const { org } = useWorkspace();
  const userId = session?.user.id ?? null;
  const orgId = userId ? (org?.id ?? null) : null;
  const idle = useIdle();
  const [now, setNow] = useState(() => Date.now());
  const [entries, setEntries] = useState<Map<string, Reduced>>(new Map());
  const [ownOther, setOwnOther] = useState<Reduced | null>(null);
  const channelRef = useRef<ReturnType<ReturnType<typeof workspaceClient>["channel"]> | null>(null);
  const subscribed = useRef(false);

  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), REEVALUATE_MS);
    return () => clearInterval(tick);
  }, []);

  const stored = useQuery({
    queryKey: wsKeys.workspaceStatus(orgId ?? ""),
    queryFn: () => workspaceStatus(orgId!),
    enabled: orgId !== null,
    staleTime: STORED_FRESH_MS,
  });

  useEffect(() => {
    if (!orgId || !userId) return;
    let client: ReturnType<typeof workspaceClient>;
    try {
      client = workspaceClient();
    } catch {
      return;
    }
    const channel = client.channel(`presence:org:${orgId}`, { config: { presence: { key: userId } } });
    channelRef.current = channel;
    const sync = () => {
      const state = channel.presenceState<PresenceEntry>();
      const next = new Map<string, Reduced>();
      for (const [key, metas] of Object.entries(state)) {
        const list = (metas as unknown as PresenceEntry[]).filter((m) => key !== userId || m.window !== WINDOW_ID);
        const reduced = reduceEntries(list);
        if (reduced) next.set(key, reduced);
      }
      setOwnOther(next.get(userId) ?? null);
      // This window counts the user as present even before its own entry comes back.
      if (!next.has(userId)) next.set(userId, { status: "available", note: null, until: null });
      setEntries(next);
    };
    channel.on("presence", { event: "sync" }, sync).on("presence", { event: "join" }, sync).on("presence", { event: "leave" }, sync);
    channel.subscribe((status) => {
      subscribed.current = status === "SUBSCRIBED";
      if (subscribed.current) setNow(Date.now());
    });
    return () => {
      subscribed.current = false;
      channelRef.current = null;
      setEntries(new Map());
      setOwnOther(null);
      void client.removeChannel(channel);
    };
  }, [orgId, userId]);

  const storedMine = userId ? stored.data?.find((r) => r.user_id === userId) : undefined;
  const me = useMemo(() => myStatus(storedMine, idle, ownOther, now), [storedMine, idle, ownOther, now]);
  const announced = JSON.stringify(announcement(me, now));

  useEffect(() => {
    const channel = channelRef.current;
    if (!channel) return;
    const send = () => void channel.track({ ...(JSON.parse(announced) as PresenceEntry), window: WINDOW_ID }).catch(() => {});
    if (subscribed.current) send();
    else {
      const wait = setInterval(() => {
        if (subscribed.current) {
          clearInterval(wait);
          send();
        }
      }, 100);
      return () => clearInterval(wait);
    }
  }, [announced, orgId]);

  const value = useMemo<PresenceState>(() => {
    const storedBy = new Map((stored.data ?? []).map((r) => [r.user_id, r]));
    return {
      online: new Set(entries.keys()),
      status: (uid) => (uid === userId ? me.status : otherStatus(entries.get(uid), now)),
      note: (uid) => entries.get(uid)?.note ?? storedBy.get(uid)?.status_text ?? null,
      me,
    };
  }, [entries, stored.data, me, now, userId]);

  return <PresenceContext.Provider value={value}>{children}</PresenceContext.Provider>;
}
