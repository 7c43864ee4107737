/**
 * The task drawer: one workspace task in a panel that slides in from the
 * right over the calendar, with its header, its fields and its sections.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { focusableIn, focusQuietly } from "../lib/ui/focus";
import { createPortal } from "react-dom";
import { LayerStack, useLayer } from "../lib/ui/layerStack";
import { Spinner } from "../lib/ui/Spinner";
import { localStore } from "../lib/workspace/localStore";
import { useTask } from "./data";
import { OpenTaskContext, useDrawerEnv } from "./env";
import { TaskFields } from "./Fields";
import { draggedWidth, keptWidth, panelWidth, readKeptWidth, readWide, WIDE_KEY, WIDTH_KEY } from "./frame";
import { TaskHeader } from "./Header";
import { TaskSections } from "./Sections";

export interface TaskDrawerProps {
  taskId: string;
  onClose: () => void;
}

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

export function TaskDrawer({ taskId: startId, onClose }: TaskDrawerProps) {
  const env = useDrawerEnv();
  const [taskId, setTaskId] = useState(startId);
  useEffect(() => setTaskId(startId), [startId]);
  const task = useTask(taskId);
  const overlay = useRef<HTMLDivElement>(null);
  const layer = useLayer(true, { kind: "modal", onClose, node: () => overlay.current });
  const windowWidth = useWindowWidth();
  const [wide, setWide] = useState(readWide);
  const [kept, setKept] = useState(readKeptWidth);
  const [dragging, setDragging] = useState<number | null>(null);

  // A task of another of the user's workspaces switches the selected workspace to it.
  const orgId = task.data?.org_id;
  useEffect(() => {
    if (orgId && env.org?.id !== orgId && env.orgs.some((o) => o.id === orgId)) env.setOrg(orgId);
  }, [orgId, env]);

  const panel = useRef<HTMLElement>(null);
  // Focus moves into the panel when it opens and back where it was when it closes.
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    focusQuietly(panel.current);
    return () => {
      if (before?.isConnected) focusQuietly(before);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!LayerStack.isTop(layer.id) || e.defaultPrevented) return;
      if (e.key === "Tab" && panel.current) {
        // Tab stays inside the panel while it is the top layer.
        const items = focusableIn(panel.current);
        if (items.length === 0) return;
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
        if ((e.shiftKey && at <= 0) || (!e.shiftKey && (at < 0 || at === items.length - 1))) {
          e.preventDefault();
          focusQuietly(items[next]);
        }
        return;
      }
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [layer.id, onClose]);

  const toggleWide = () => {
    setWide((w) => {
      localStore.set(WIDE_KEY, w ? "0" : "1");
      return !w;
    });
  };

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
    setDragging(draggedWidth(window.innerWidth, e.clientX));
  };
  const moveDrag = (e: React.PointerEvent) => {
    if (dragging != null) setDragging(draggedWidth(window.innerWidth, e.clientX));
  };
  const endDrag = () => {
    if (dragging == null) return;
    const keep = keptWidth(dragging);
    if (keep != null) {
      localStore.set(WIDTH_KEY, String(keep));
      setKept(keep);
    }
    setDragging(null);
  };
  const forgetWidth = () => {
    localStore.remove(WIDTH_KEY);
    setKept(null);
  };

  const width = dragging ?? panelWidth(windowWidth, wide, kept);

  return createPortal(
    <div ref={overlay} className="fixed inset-0" style={{ zIndex: layer.zIndex }} data-layer="modal">
      <div
        className="absolute inset-0 bg-ink-950/40"
        aria-hidden="true"
        data-backdrop=""
        onClick={() => {
          if (LayerStack.isTop(layer.id)) onClose();
        }}
      />
      <aside
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={task.data ? `Task ${task.data.name}` : "Task"}
        className="absolute inset-y-0 right-0 flex flex-col border-l border-line bg-surface text-body shadow-2xl outline-none"
        style={{ width }}
      >
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Drag to resize the panel; double-click to reset"
          className="absolute inset-y-0 -left-1 z-10 w-2 cursor-col-resize"
          onPointerDown={startDrag}
          onPointerMove={moveDrag}
          onPointerUp={endDrag}
          onDoubleClick={forgetWidth}
        />
        {task.isPending ? (
          <div className="flex flex-1 items-center justify-center" role="status" aria-label="Loading the task">
            <Spinner />
          </div>
        ) : task.isError || !task.data ? (
          <NotAvailable onClose={onClose} />
        ) : (
          <OpenTaskContext.Provider value={setTaskId}>
            <TaskHeader task={task.data} wide={wide} onWide={toggleWide} onOpen={setTaskId} onClose={onClose} />
            <div className="panel-scroll min-h-0 flex-1 overflow-y-auto px-5 pb-10">
              <TaskFields task={task.data} />
              <TaskSections task={task.data} onOpen={setTaskId} />
            </div>
          </OpenTaskContext.Provider>
        )}
      </aside>
    </div>,
    document.body,
  );
}

function NotAvailable({ onClose }: { onClose: () => void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 px-8 text-center">
      <h2 className="t-section text-base">This task is not available</h2>
      <p className="max-w-md text-sm text-muted">
        It may have been deleted, or it may live in a space you do not have access to. If somebody sent you this link, ask them to share the
        space with you.
      </p>
      <button type="button" className="btn-outline" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
