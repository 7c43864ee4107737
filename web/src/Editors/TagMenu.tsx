/**
 * Tags for a set of messages as check items: on when every message has the
 * tag, partly on ("–") when some do. Choosing one puts it on every message,
 * or takes it off all of them when it was on.
 */
import { Check } from "lucide-react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { tagsFromColumn } from "../lib/store/keywords";
import type { MailTag } from "../lib/marks/tags";
import { useToast } from "../lib/ui";
import { useTags } from "./useTags";

export interface TagMenuProps {
  ids: readonly number[];
  onClose: () => void;
  /** Show each of the first nine tags' key numbers (default true). */
  numbered?: boolean;
}

/** How many of the rows carry each keyword, and how many rows there are. */
async function keywordCounts(ids: readonly number[]): Promise<{ rows: number; counts: Map<string, number> }> {
  const store = appController().store;
  const rows = (await Promise.all(ids.map((id) => store.get(id)))).filter((r) => r != null);
  const counts = new Map<string, number>();
  for (const row of rows) for (const key of tagsFromColumn(row.tags)) counts.set(key, (counts.get(key) ?? 0) + 1);
  return { rows: rows.length, counts };
}

export function TagMenu({ ids, onClose, numbered = true }: TagMenuProps) {
  const toast = useToast();
  const { tags } = useTags();
  const reads = ids.map((id) => scope.message(id));
  const carried = useData(() => keywordCounts(ids), [ids.join(",")], { rows: 0, counts: new Map<string, number>() }, reads);
  const { rows, counts } = carried.data;
  const stateOf = (tag: MailTag): "on" | "partly" | "off" => {
    const n = counts.get(tag.key.toLowerCase()) ?? 0;
    return rows > 0 && n === rows ? "on" : n > 0 ? "partly" : "off";
  };

  const choose = async (tag: MailTag) => {
    onClose();
    const on = stateOf(tag) !== "on";
    try {
      await appController().tag(ids, tag.key, on);
      toast(on ? `Tagged ${tag.name}` : `${tag.name} taken off`);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const clear = async () => {
    onClose();
    try {
      await appController().untagAll(ids);
      toast("Tags taken off");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const anyTag = [...counts.keys()].length > 0;
  const item = "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-body hover:bg-surface-hover focus:bg-surface-hover focus:outline-none";

  return (
    <div role="group" aria-label="Tags">
      {tags.map((tag, i) => {
        const state = stateOf(tag);
        return (
          <button
            key={tag.key}
            type="button"
            role="menuitemcheckbox"
            aria-checked={state === "on" ? true : state === "partly" ? "mixed" : false}
            className={item}
            onClick={() => void choose(tag)}
          >
            <span className="size-2.5 shrink-0 rounded-full" style={{ backgroundColor: tag.colour }} aria-hidden="true" />
            <span className="min-w-0 flex-1 truncate">{tag.name}</span>
            {numbered && i < 9 && <kbd className="t-micro font-sans">{i + 1}</kbd>}
            <span className="w-3.5 shrink-0 text-center text-brand-600" aria-hidden="true">
              {state === "on" ? <Check size={14} /> : state === "partly" ? "–" : null}
            </span>
          </button>
        );
      })}
      {anyTag && (
        <>
          <div role="separator" className="my-1 border-t border-line" />
          <button type="button" role="menuitem" className={item} onClick={() => void clear()}>
            <span className="min-w-0 flex-1">Take every tag off</span>
            {numbered && <kbd className="t-micro font-sans">0</kbd>}
            <span className="w-3.5 shrink-0" />
          </button>
        </>
      )}
    </div>
  );
}
