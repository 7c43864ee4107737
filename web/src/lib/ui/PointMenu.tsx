/**
 * A menu opened at a point of the window (a right click), in its own layer:
 * kept inside the window by the given margins, its first item focused, the
 * arrow keys moving between items; Escape, a click or a right click outside
 * closes it.
 */
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { LayerStack, useLayer } from "./layerStack";
import { focusQuietly } from "./focus";

export interface PointMenuProps {
  /** The accessible name of the menu. */
  label: string;
  x: number;
  y: number;
  /** How far from the right and bottom edges the menu's corner stays. */
  keepRight: number;
  keepBottom: number;
  onClose: () => void;
  children: ReactNode;
  width?: number;
}

function items(menu: HTMLElement | null): HTMLElement[] {
  return Array.from(menu?.querySelectorAll<HTMLElement>("[role=menuitem]:not(:disabled),[role=menuitemcheckbox]:not(:disabled)") ?? []);
}

export function PointMenu({ label, x, y, keepRight, keepBottom, onClose, children, width = 210 }: PointMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  const layer = useLayer(true, { kind: "menu", onClose, node: () => menuRef.current });
  const layerRef = useRef(layer);
  layerRef.current = layer;
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    focusQuietly(items(menuRef.current)[0] ?? menuRef.current);
  }, []);

  useEffect(() => {
    const outside = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (!target || menuRef.current?.contains(target) || layerRef.current.clickedAbove(target)) return;
      close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (!LayerStack.isTop(layerRef.current.id)) return;
      if (e.key === "Escape" && !e.defaultPrevented) {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      const list = items(menuRef.current);
      if (list.length === 0) return;
      e.preventDefault();
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = e.key === "ArrowDown" ? (at + 1) % list.length : (at <= 0 ? list.length : at) - 1;
      focusQuietly(list[next]);
    };
    // Armed after the event that opened the menu has finished travelling.
    const arm = setTimeout(() => {
      document.addEventListener("mousedown", outside);
      document.addEventListener("contextmenu", outside);
    }, 0);
    document.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(arm);
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("contextmenu", outside);
      document.removeEventListener("keydown", onKey);
    };
  }, []);

  const left = Math.max(0, Math.min(x, window.innerWidth - keepRight));
  const top = Math.max(0, Math.min(y, window.innerHeight - keepBottom));
  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label={label}
      tabIndex={-1}
      data-layer="menu"
      className="pop panel-scroll fixed overflow-y-auto py-1 outline-none"
      style={{ zIndex: layer.zIndex, left, top, width, maxHeight: window.innerHeight - top - 8 }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}
