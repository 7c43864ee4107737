/** A message's tags as coloured chips, or as small dots in a list row. */
import { X } from "lucide-react";
import { tagsOf, type MailTag } from "../lib/marks/tags";
import { useTags } from "./useTags";

export interface TagChipsProps {
  /** The row's `tags` column. */
  tags: string | null;
  onRemove?: (tag: MailTag) => void;
}

export function TagChips({ tags, onRemove }: TagChipsProps) {
  const { tags: defined } = useTags();
  const shown = tagsOf(tags, defined);
  if (shown.length === 0) return null;
  return (
    <span className="inline-flex flex-wrap gap-1">
      {shown.map((t) => (
        <span
          key={t.key}
          className="inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-medium text-white"
          style={{ backgroundColor: t.colour }}
        >
          {t.name}
          {onRemove && (
            <button type="button" className="-mr-1 rounded-full p-0.5 hover:bg-black/20" aria-label={`Take ${t.name} off`} title={`Take ${t.name} off`} onClick={() => onRemove(t)}>
              <X size={10} aria-hidden="true" />
            </button>
          )}
        </span>
      ))}
    </span>
  );
}

export interface TagDotsProps {
  tags: string | null;
  defined: readonly MailTag[];
}

export function TagDots({ tags, defined }: TagDotsProps) {
  const shown = tagsOf(tags, defined).slice(0, 4);
  if (shown.length === 0) return null;
  const label = `Tagged ${shown.map((t) => t.name).join(", ")}`;
  return (
    <span className="inline-flex items-center -space-x-0.5" role="img" aria-label={label} title={label}>
      {shown.map((t) => (
        <span key={t.key} className="size-2 rounded-full ring-1 ring-surface" style={{ backgroundColor: t.colour }} />
      ))}
    </span>
  );
}
