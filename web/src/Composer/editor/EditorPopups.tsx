/** The editor's two floating lists: the spelling menu and the people to name. */
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { classNames } from "../../lib/ui";

export interface SpellingMenuState {
  left: number;
  top: number;
  word: string;
  /** null while the suggestions are being looked up. */
  suggestions: string[] | null;
}

export function SpellingMenu({
  menu,
  onPick,
  onLearn,
  onIgnore,
  onClose,
}: {
  menu: SpellingMenuState;
  onPick: (word: string) => void;
  onLearn: () => void;
  onIgnore: () => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const press = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [onClose]);
  const item = "block w-full px-3 py-1.5 text-left text-sm hover:bg-surface-hover";
  return createPortal(
    <div
      ref={ref}
      role="menu"
      aria-label={`Spelling of ${menu.word}`}
      className="pop fixed z-[1000] w-[200px] py-1"
      style={{ left: menu.left, top: menu.top }}
    >
      {menu.suggestions == null ? (
        <div className="px-3 py-1.5 text-sm text-muted">Looking…</div>
      ) : menu.suggestions.length === 0 ? (
        <div className="px-3 py-1.5 text-sm text-muted">No suggestions</div>
      ) : (
        menu.suggestions.map((s) => (
          <button key={s} type="button" role="menuitem" className={classNames(item, "font-medium")} onClick={() => onPick(s)}>
            {s}
          </button>
        ))
      )}
      <div role="separator" className="my-1 border-t border-line" />
      <button type="button" role="menuitem" className={item} onClick={onLearn}>
        Learn spelling
      </button>
      <button type="button" role="menuitem" className={item} onClick={onIgnore}>
        Ignore
      </button>
    </div>,
    document.body,
  );
}

export interface MentionPerson {
  name: string | null;
  address: string;
}

export interface MentionListState {
  left: number;
  top: number;
  people: MentionPerson[];
  active: number;
}

export function MentionList({ list, onTake }: { list: MentionListState; onTake: (p: MentionPerson) => void }) {
  return createPortal(
    <div className="pop fixed z-[1000] w-[300px] py-1" style={{ left: list.left, top: list.top }}>
      <div role="listbox" aria-label="People to name">
        {list.people.map((p, i) => (
          <div
            key={p.address}
            role="option"
            aria-selected={i === list.active}
            className={classNames("cursor-pointer px-3 py-1.5 text-sm", i === list.active && "bg-surface-active")}
            onMouseDown={(e) => {
              e.preventDefault();
              onTake(p);
            }}
          >
            {p.name ? (
              <>
                <span className="font-medium">{p.name}</span> <span className="text-muted">{p.address}</span>
              </>
            ) : (
              p.address
            )}
          </div>
        ))}
      </div>
      <div className="t-micro px-3 pt-1">↩ names them here and adds them to To</div>
    </div>,
    document.body,
  );
}
