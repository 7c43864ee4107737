/**
 * An anchored menu in its own layer. It opens below its trigger (or beside
 * it), flips and clamps to stay in the window, and closes on Escape while it
 * is the top layer or on a press outside it and its trigger.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { LayerStack, useLayer } from "./layerStack";
import { placeMenu, type Placement } from "./placement";
import { classNames } from "./helpers";

export interface DropdownProps {
  trigger: (state: { open: boolean; toggle: () => void }) => ReactNode;
  children: (close: () => void) => ReactNode;
  align?: "start" | "end";
  width?: number;
  className?: string;
  maxHeight?: number;
  side?: "below" | "beside";
}

export function Dropdown({
  trigger,
  children,
  align = "start",
  width = 240,
  className,
  maxHeight = 320,
  side = "below",
}: DropdownProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<Placement | null>(null);
  const wrapRef = useRef<HTMLSpanElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((o) => !o), []);
  const layer = useLayer(open, { kind: "menu", onClose: close, node: () => menuRef.current });
  const layerRef = useRef(layer);
  layerRef.current = layer;

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const anchor = wrapRef.current?.firstElementChild;
    const r = anchor?.getBoundingClientRect() ?? { left: 0, right: 0, top: 0, bottom: 0 };
    setPlace(
      placeMenu({
        trigger: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
        viewport: { width: window.innerWidth, height: window.innerHeight },
        width,
        maxHeight,
        align,
        side,
      }),
    );
  }, [open, width, maxHeight, align, side]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (!target) return;
      if (menuRef.current?.contains(target) || wrapRef.current?.contains(target)) return;
      if (layerRef.current.clickedAbove(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !LayerStack.isTop(layerRef.current.id)) return;
      e.preventDefault();
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <>
      <span ref={wrapRef} className="contents">
        {trigger({ open, toggle })}
      </span>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            data-layer="menu"
            className={classNames("pop panel-scroll fixed overflow-y-auto py-1", className)}
            style={{
              zIndex: layer.zIndex,
              width,
              left: place?.left ?? 0,
              top: place?.top ?? 0,
              maxHeight: place?.maxHeight ?? maxHeight,
              visibility: place ? undefined : "hidden",
            }}
          >
            {children(close)}
          </div>,
          document.body,
        )}
    </>
  );
}
