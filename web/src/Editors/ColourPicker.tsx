/** A radio group of the tag colours; the chosen one is ringed. */
import { TAG_COLOURS } from "../lib/marks/tags";
import { classNames } from "../lib/ui";

export interface ColourPickerProps {
  value: string;
  onPick: (colour: string) => void;
  label: string;
}

export function ColourPicker({ value, onPick, label }: ColourPickerProps) {
  const chosen = value.toLowerCase();
  const move = (from: number, by: number) => {
    const next = TAG_COLOURS[(from + by + TAG_COLOURS.length) % TAG_COLOURS.length]!;
    onPick(next);
  };
  const at = Math.max(
    0,
    TAG_COLOURS.findIndex((c) => c.toLowerCase() === chosen),
  );
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-1.5">
      {TAG_COLOURS.map((colour, i) => {
        const on = colour.toLowerCase() === chosen;
        return (
          <button
            key={colour}
            type="button"
            role="radio"
            aria-checked={on}
            aria-label={colour}
            title={colour}
            tabIndex={i === at ? 0 : -1}
            onClick={() => onPick(colour)}
            onKeyDown={(e) => {
              if (e.key === "ArrowRight" || e.key === "ArrowDown") {
                e.preventDefault();
                move(i, 1);
              } else if (e.key === "ArrowLeft" || e.key === "ArrowUp") {
                e.preventDefault();
                move(i, -1);
              }
            }}
            className={classNames(
              "size-5 rounded-full",
              on ? "ring-2 ring-offset-2 ring-brand-500 ring-offset-surface" : "hover:scale-110",
            )}
            style={{ backgroundColor: colour }}
          />
        );
      })}
    </div>
  );
}
