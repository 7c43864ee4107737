/**
 * Transient notices at the bottom of the window, optionally with Undo. A
 * notice stays 4 s, or 9 s when it offers Undo, unless the caller says
 * otherwise; `showToast` reaches the most recently mounted provider.
 */
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { classNames } from "./helpers";

export type ToastTone = "ok" | "err";
export type ToastState = "idle" | "undoing" | "undone";
export type UndoFn = () => Promise<unknown>;

export interface Toast {
  id: string;
  msg: string;
  tone: ToastTone;
  undo?: UndoFn;
  state: ToastState;
}

/** How long notices stay, in milliseconds. */
export const TOAST_DURATION = { plain: 4000, withUndo: 9000, undone: 1800, undoFailed: 4000 } as const;

export type ToastFn = (msg: string, tone?: ToastTone, undo?: UndoFn, durationMs?: number) => void;

const ToastContext = createContext<ToastFn>(() => {});

/** The notice functions of the mounted providers, the latest last. */
const mounted: ToastFn[] = [];

/** Shows a notice through the most recently mounted provider; nothing when none is mounted. */
export function showToast(msg: string, tone: ToastTone = "ok", undo?: UndoFn): void {
  mounted[mounted.length - 1]?.(msg, tone, undo);
}

/** The notice function of the enclosing provider. */
export function useToast(): ToastFn {
  return useContext(ToastContext);
}

function newId(): string {
  return Math.random().toString(36).slice(2, 10);
}

function failureText(e: unknown): string {
  if (e instanceof Error && e.message) return e.message;
  return "Could not undo that";
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const remove = useCallback((id: string) => {
    const t = timers.current.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.current.delete(id);
    setToasts((list) => list.filter((x) => x.id !== id));
  }, []);

  const schedule = useCallback(
    (id: string, ms: number) => {
      const old = timers.current.get(id);
      if (old !== undefined) clearTimeout(old);
      timers.current.set(
        id,
        setTimeout(() => remove(id), ms),
      );
    },
    [remove],
  );

  const push = useCallback<ToastFn>(
    (msg, tone = "ok", undo, durationMs) => {
      const id = newId();
      setToasts((list) => [...list, { id, msg, tone, undo, state: "idle" }]);
      schedule(id, durationMs ?? (undo ? TOAST_DURATION.withUndo : TOAST_DURATION.plain));
    },
    [schedule],
  );

  const runUndo = useCallback(
    async (toast: Toast) => {
      if (!toast.undo || toast.state !== "idle") return;
      const pending = timers.current.get(toast.id);
      if (pending !== undefined) clearTimeout(pending);
      timers.current.delete(toast.id);
      const update = (patch: Partial<Toast>) =>
        setToasts((list) => list.map((x) => (x.id === toast.id ? { ...x, ...patch } : x)));
      update({ state: "undoing" });
      try {
        await toast.undo();
        update({ state: "undone", msg: "Restored" });
        schedule(toast.id, TOAST_DURATION.undone);
      } catch (e) {
        update({ state: "idle", tone: "err", msg: failureText(e) });
        schedule(toast.id, TOAST_DURATION.undoFailed);
      }
    },
    [schedule],
  );

  useEffect(() => {
    mounted.push(push);
    const all = timers.current;
    return () => {
      const at = mounted.lastIndexOf(push);
      if (at >= 0) mounted.splice(at, 1);
      for (const t of all.values()) clearTimeout(t);
      all.clear();
    };
  }, [push]);

  return (
    <ToastContext.Provider value={push}>
      {children}
      <div
        role="region"
        aria-label="Notifications"
        className="pointer-events-none fixed inset-x-0 bottom-4 flex flex-col items-center gap-2 px-4"
        style={{ zIndex: 90 }}
      >
        {toasts.map((t) => (
          <div
            key={t.id}
            role={t.tone === "err" ? "alert" : "status"}
            data-tone={t.tone}
            className={classNames(
              "pointer-events-auto flex max-w-md items-center gap-3 rounded-field py-2 pl-4 pr-2 text-sm text-white shadow-pop",
              t.tone === "err" ? "bg-red-600" : "bg-ink-900 dark:bg-ink-700",
            )}
          >
            <span className="min-w-0 flex-1 break-words">{t.msg}</span>
            {t.undo && t.state !== "undone" && (
              <button
                type="button"
                className="rounded-control px-2 py-0.5 font-semibold text-brand-200 hover:bg-white/10 disabled:opacity-60"
                disabled={t.state === "undoing"}
                onClick={() => void runUndo(t)}
              >
                {t.state === "undoing" ? "Undoing…" : "Undo"}
              </button>
            )}
            <button
              type="button"
              title="Dismiss"
              aria-label="Dismiss"
              className="rounded-control p-1 text-white/70 hover:bg-white/10 hover:text-white"
              onClick={() => remove(t.id)}
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
