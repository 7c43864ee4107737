/** The lists of a workspace as the dialog offers them: grouped by space, named with their folder. */
import type { WorkspaceTree } from "../lib/workspace/workspaces";

export interface ListOption {
  id: string;
  label: string;
  spaceName: string;
}

export interface ListGroup {
  spaceName: string;
  lists: ListOption[];
}

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));

/** Each space with its lists in their order; spaces without lists left out. */
export function listGroups(tree: WorkspaceTree): ListGroup[] {
  const folders = new Map(tree.folders.map((f) => [text(f.id), text(f.name)]));
  return tree.spaces
    .map((space) => {
      const spaceName = text(space.name);
      const lists = tree.lists
        .filter((l) => text(l.space_id) === text(space.id))
        .map((l) => {
          const folder = l.folder_id ? folders.get(text(l.folder_id)) : undefined;
          return { id: text(l.id), label: folder ? `${folder} › ${text(l.name)}` : text(l.name), spaceName };
        });
      return { spaceName, lists };
    })
    .filter((g) => g.lists.length > 0);
}

/** Local midnight of a `yyyy-MM-dd` date as an ISO time; null for anything else. */
export function dueDateIso(day: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const when = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(when.getTime()) ? null : when.toISOString();
}
