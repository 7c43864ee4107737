/**
 * The page's one stack of open layers (modals and menus). Only the top layer
 * reacts to Escape and to clicks outside it; a layer's z-index follows its
 * position, so later layers draw above earlier ones.
 */
import { useCallback, useEffect, useRef, useSyncExternalStore } from "react";

export type LayerKind = "modal" | "menu";

export interface Layer {
  id: number;
  kind: LayerKind;
  dismissible: boolean;
  close: () => void;
  node: () => HTMLElement | null;
}

type Listener = () => void;

let layers: readonly Layer[] = [];
const listeners = new Set<Listener>();

function emit() {
  for (const l of [...listeners]) l();
}

/** The z-index of the layer at a position of the stack. */
export function layerZIndex(index: number): number {
  return Math.min(78, 66 + 3 * index);
}

/** The module state: the ordered open layers and their subscribers. */
export const LayerStack = {
  layers(): readonly Layer[] {
    return layers;
  },
  push(layer: Layer): void {
    layers = [...layers.filter((l) => l.id !== layer.id), layer];
    emit();
  },
  remove(id: number): void {
    if (!layers.some((l) => l.id === id)) return;
    layers = layers.filter((l) => l.id !== id);
    emit();
  },
  top(): Layer | undefined {
    return layers[layers.length - 1];
  },
  isTop(id: number): boolean {
    return layers.length > 0 && layers[layers.length - 1].id === id;
  },
  indexOf(id: number): number {
    return layers.findIndex((l) => l.id === id);
  },
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

let nextLayerId = 1;

export interface LayerOptions {
  kind: LayerKind;
  onClose: () => void;
  dismissible?: boolean;
  node?: () => HTMLElement | null;
  /** Accepted from callers; it has no effect. */
  noUrl?: boolean;
}

export interface LayerState {
  /** This layer's id in the stack. */
  id: number;
  isTop: boolean;
  index: number;
  zIndex: number;
  /** True when the element lies inside a layer above this one. */
  clickedAbove: (target: EventTarget | null) => boolean;
}

/** Keeps a layer in the stack while `open` is true. */
export function useLayer(open: boolean, options: LayerOptions): LayerState {
  const idRef = useRef(0);
  if (idRef.current === 0) idRef.current = nextLayerId++;
  const id = idRef.current;
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    if (!open) return;
    LayerStack.push({
      id,
      kind: latest.current.kind,
      get dismissible() {
        return latest.current.dismissible !== false;
      },
      close: () => latest.current.onClose(),
      node: () => latest.current.node?.() ?? null,
    });
    return () => LayerStack.remove(id);
  }, [open, id]);

  const index = useSyncExternalStore(LayerStack.subscribe, () => LayerStack.indexOf(id));
  const count = useSyncExternalStore(LayerStack.subscribe, () => LayerStack.layers().length);

  const clickedAbove = useCallback(
    (target: EventTarget | null) => {
      if (!(target instanceof Node)) return false;
      const all = LayerStack.layers();
      const mine = all.findIndex((l) => l.id === id);
      return all.slice(mine + 1).some((l) => l.node()?.contains(target) ?? false);
    },
    [id],
  );

  return { id, isTop: index >= 0 && index === count - 1, index, zIndex: layerZIndex(Math.max(index, 0)), clickedAbove };
}
