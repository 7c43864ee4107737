/** The Tags pane of the Settings dialog: the tag list, its order, names and colours. */
import { useState } from "react";
import { ArrowUp, Pencil, Trash2 } from "lucide-react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { DEFAULT_TAGS, isDefaultTags, NEW_TAG_COLOUR, saveTags, upsertTag, type MailTag } from "../lib/marks/tags";
import { useToast } from "../lib/ui";
import { ColourPicker } from "./ColourPicker";
import { TAGS_SCOPE, useTags } from "./useTags";

function TagEditRow({ tag, onSave, onCancel }: { tag: MailTag; onSave: (name: string, colour: string) => void; onCancel: () => void }) {
  const [name, setName] = useState(tag.name);
  const [colour, setColour] = useState(tag.colour);
  return (
    <li className="space-y-2 rounded-field border border-line p-2">
      <input
        className="input"
        aria-label="Tag name"
        autoFocus
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          } else if (e.key === "Enter") {
            e.preventDefault();
            onSave(name, colour);
          }
        }}
      />
      <ColourPicker label="Tag colour" value={colour} onPick={setColour} />
      <div className="flex gap-2">
        <button type="button" className="btn-primary" onClick={() => onSave(name, colour)}>
          Save
        </button>
        <button type="button" className="btn-ghost" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </li>
  );
}

export function TagsPane() {
  const toast = useToast();
  const { tags, loaded } = useTags();
  const counts = useData(() => appController().store.tagCounts(), [], {} as Record<string, number>, [scope.message()]);
  const [editing, setEditing] = useState<string | null>(null);
  const [newName, setNewName] = useState("");
  const [newColour, setNewColour] = useState(NEW_TAG_COLOUR);

  const store = async (list: readonly MailTag[], notice: string): Promise<boolean> => {
    try {
      await saveTags(appController().store.sql, list);
      appController().changed(TAGS_SCOPE);
      toast(notice);
      return true;
    } catch (e) {
      toast(errorText(e), "err");
      return false;
    }
  };

  const attempt = (make: () => MailTag[]): MailTag[] | null => {
    try {
      return make();
    } catch (e) {
      toast(errorText(e), "err");
      return null;
    }
  };

  const saveEdit = async (tag: MailTag, name: string, colour: string) => {
    const list = attempt(() => upsertTag(tags, { key: tag.key, name, colour }));
    if (list && (await store(list, "Tag saved"))) setEditing(null);
  };

  const add = async () => {
    if (newName.trim() === "") return;
    const list = attempt(() => upsertTag(tags, { name: newName, colour: newColour }));
    if (list && (await store(list, `Added the tag ${newName.trim()}`))) setNewName("");
  };

  const moveUp = (i: number) => {
    const list = [...tags];
    [list[i - 1], list[i]] = [list[i]!, list[i - 1]!];
    void store(list, "Order saved");
  };

  return (
    <div className="space-y-4">
      <h3 className="t-section">Tags</h3>
      <p className="t-meta">
        Tags go on messages from the tag button, a message’s right-click menu, or the keys 1 to 9 (0 takes them all off). They are
        kept on the mail server as Thunderbird keeps them, so Thunderbird shows the same tags. Microsoft’s servers keep no tags:
        there they stay on this computer.
      </p>
      {loaded && tags.length === 0 && <p className="t-meta">No tags.</p>}
      <ul className="space-y-1" aria-label="Tags">
        {tags.map((tag, i) =>
          editing === tag.key ? (
            <TagEditRow key={tag.key} tag={tag} onSave={(n, c) => void saveEdit(tag, n, c)} onCancel={() => setEditing(null)} />
          ) : (
            <li key={tag.key} className="flex items-center gap-2 rounded-control px-2 py-1 text-sm hover:bg-surface-hover">
              <span className="size-3 shrink-0 rounded-full" style={{ backgroundColor: tag.colour }} aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate">{tag.name}</span>
              <span className="t-micro tabular-nums">
                {counts.data[tag.key.toLowerCase()] ?? 0} · key {i < 9 ? i + 1 : "—"}
              </span>
              <button type="button" className="btn-ghost px-2 py-1" onClick={() => setEditing(tag.key)}>
                <Pencil size={13} aria-hidden="true" />
                Edit
              </button>
              <button
                type="button"
                className="btn-ghost p-1.5"
                aria-label={`Delete the tag ${tag.name}`}
                title="Delete"
                onClick={() =>
                  void store(
                    tags.filter((t) => t.key !== tag.key),
                    `Deleted the tag ${tag.name}. Messages keep it on the server; a tag of the same name shows it again.`,
                  )
                }
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
              {i > 0 ? (
                <button type="button" className="btn-ghost p-1.5" aria-label={`Move ${tag.name} up`} title="Move up" onClick={() => moveUp(i)}>
                  <ArrowUp size={14} aria-hidden="true" />
                </button>
              ) : (
                <span className="w-[26px]" />
              )}
            </li>
          ),
        )}
      </ul>
      <div className="space-y-2 rounded-field border border-dashed border-line-strong p-3">
        <div className="flex gap-2">
          <input
            className="input"
            aria-label="New tag"
            placeholder="New tag"
            value={newName}
            onChange={(e) => setNewName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void add();
              }
            }}
          />
          <button type="button" className="btn-outline" onClick={() => void add()} disabled={newName.trim() === ""}>
            Add
          </button>
        </div>
        <ColourPicker label="New tag colour" value={newColour} onPick={setNewColour} />
      </div>
      {loaded && !isDefaultTags(tags) && (
        <button type="button" className="btn-outline" onClick={() => void store(DEFAULT_TAGS.map((t) => ({ ...t })), "Back to Thunderbird’s five tags")}>
          Use Thunderbird’s five
        </button>
      )}
    </div>
  );
}
