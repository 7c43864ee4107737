/** Task details: people, tags, watchers, dependencies, checklists, comments and custom values. */
import { mentionIds } from "../ui/helpers";
import { workspaceClient } from "./client";
import { rows, unwrap, type ServiceAnswer } from "./result";
import type { Profile, TagRow } from "./tasks";

const PROFILE_COLUMNS = "id, full_name, email, initials, color, avatar_url";
const from = (table: string) => workspaceClient().from(table);
const done = async (query: PromiseLike<unknown>): Promise<void> => {
  unwrap((await query) as ServiceAnswer<unknown>);
};
const list = async <T>(query: PromiseLike<unknown>): Promise<T[]> => rows((await query) as ServiceAnswer<T[]>);
const one = async <T>(query: PromiseLike<unknown>): Promise<T> => unwrap((await query) as ServiceAnswer<T>);

export const addAssignee = (orgId: string, taskId: string, userId: string) =>
  done(from("task_assignees").insert({ org_id: orgId, task_id: taskId, user_id: userId }));
export const removeAssignee = (taskId: string, userId: string) =>
  done(from("task_assignees").delete().eq("task_id", taskId).eq("user_id", userId));

export const addManager = (orgId: string, taskId: string, userId: string) =>
  done(
    from("task_managers").upsert(
      { org_id: orgId, task_id: taskId, user_id: userId },
      { onConflict: "task_id,user_id", ignoreDuplicates: true },
    ),
  );
export const removeManager = (taskId: string, userId: string) =>
  done(from("task_managers").delete().eq("task_id", taskId).eq("user_id", userId));

export const addTaskTag = (orgId: string, taskId: string, tagId: string) =>
  done(from("task_tags").insert({ org_id: orgId, task_id: taskId, tag_id: tagId }));
export const removeTaskTag = (taskId: string, tagId: string) =>
  done(from("task_tags").delete().eq("task_id", taskId).eq("tag_id", tagId));
export const createTag = (orgId: string, name: string, color: string) =>
  one<TagRow>(from("tags").insert({ org_id: orgId, name, color }).select("*").single());

export async function setWatching(orgId: string, taskId: string, userId: string, on: boolean): Promise<void> {
  await done(
    on
      ? from("task_watchers").insert({ org_id: orgId, task_id: taskId, user_id: userId })
      : from("task_watchers").delete().eq("task_id", taskId).eq("user_id", userId),
  );
}

export async function taskWatchers(taskId: string): Promise<Profile[]> {
  const got = await list<{ profile: Profile | null }>(
    from("task_watchers").select(`user_id, profile:profiles(${PROFILE_COLUMNS})`).eq("task_id", taskId),
  );
  return got.map((w) => w.profile).filter((p): p is Profile => p != null);
}

export const addDependency = (orgId: string, predecessorId: string, successorId: string, type = "fs") =>
  done(from("task_dependencies").insert({ org_id: orgId, predecessor_id: predecessorId, successor_id: successorId, type }));
export const removeDependency = (id: string) => done(from("task_dependencies").delete().eq("id", id));

interface TaskRef {
  id: string;
  name: string | null;
  ref: number | null;
}

export interface Dependency {
  id: string;
  type: string;
  lag_days: number;
  direction: "waits_for" | "blocks";
  other: { id: string; name: string; ref: number | null };
}

/** The task's dependencies from its own point of view; each read once, from either side. */
export async function taskDependencies(taskId: string): Promise<Dependency[]> {
  const got = await list<{
    id: string;
    type: string | null;
    lag_days: number | null;
    predecessor_id: string;
    successor_id: string;
    predecessor: TaskRef | null;
    successor: TaskRef | null;
  }>(
    from("task_dependencies")
      .select(
        "id, type, lag_days, predecessor_id, successor_id, predecessor:tasks!predecessor_id(id, name, ref), successor:tasks!successor_id(id, name, ref)",
      )
      .or(`predecessor_id.eq.${taskId},successor_id.eq.${taskId}`),
  );
  const seen = new Set<string>();
  const out: Dependency[] = [];
  for (const d of got) {
    if (seen.has(d.id)) continue;
    seen.add(d.id);
    const waits = d.successor_id === taskId;
    const other = waits ? d.predecessor : d.successor;
    if (!other) continue;
    out.push({
      id: d.id,
      type: d.type ?? "fs",
      lag_days: d.lag_days ?? 0,
      direction: waits ? "waits_for" : "blocks",
      other: { id: other.id, name: other.name || "Unknown task", ref: other.ref ?? null },
    });
  }
  return out;
}

export interface ChecklistItem {
  id: string;
  checklist_id: string;
  name: string;
  position: number;
  done?: boolean;
  [column: string]: unknown;
}

export interface ChecklistRow {
  id: string;
  name: string;
  position: number;
  [column: string]: unknown;
}

export interface Checklist extends ChecklistRow {
  items: ChecklistItem[];
}

/** The task's checklists by position, each with its items by position. */
export async function taskChecklists(taskId: string): Promise<Checklist[]> {
  const lists = await list<ChecklistRow>(
    from("checklists").select("*").eq("task_id", taskId).order("position", { ascending: true }),
  );
  if (lists.length === 0) return [];
  const items = await list<ChecklistItem>(
    from("checklist_items")
      .select("*")
      .in(
        "checklist_id",
        lists.map((l) => l.id),
      )
      .order("position", { ascending: true }),
  );
  return lists.map((l) => ({ ...l, items: items.filter((i) => i.checklist_id === l.id) }));
}

export const addChecklist = (orgId: string, taskId: string, name: string) =>
  one<Checklist>(from("checklists").insert({ org_id: orgId, task_id: taskId, name }).select("*").single());
export const renameChecklist = (id: string, name: string) => done(from("checklists").update({ name }).eq("id", id));
export const deleteChecklist = (id: string) => done(from("checklists").delete().eq("id", id));
export const addChecklistItem = (orgId: string, checklistId: string, name: string, position: number) =>
  one<ChecklistItem>(
    from("checklist_items").insert({ org_id: orgId, checklist_id: checklistId, name, position }).select("*").single(),
  );
export const updateChecklistItem = (id: string, patch: Partial<ChecklistItem>) =>
  done(from("checklist_items").update(patch).eq("id", id));
export const deleteChecklistItem = (id: string) => done(from("checklist_items").delete().eq("id", id));

export const setCustomValue = (orgId: string, taskId: string, fieldId: string, value: unknown) =>
  one<Record<string, unknown>>(
    from("custom_field_values")
      .upsert({ org_id: orgId, task_id: taskId, field_id: fieldId, value }, { onConflict: "task_id,field_id" })
      .select("*")
      .single(),
  );

interface CommentRow {
  id: string;
  task_id: string;
  user_id: string;
  body: string;
  created_at: string;
  author?: Profile | null;
  comment_reactions?: { emoji: string; user_id: string }[] | null;
}

export interface Comment extends Omit<CommentRow, "author" | "comment_reactions"> {
  author: Profile | null;
  reactions: { emoji: string; user_id: string }[];
}

const COMMENT = `*, author:profiles(${PROFILE_COLUMNS}), comment_reactions(emoji, user_id)`;

function comment(raw: CommentRow): Comment {
  const { comment_reactions, author, ...rest } = raw;
  return { ...rest, author: author ?? null, reactions: comment_reactions ?? [] };
}

export async function taskComments(taskId: string): Promise<Comment[]> {
  const got = await list<CommentRow>(
    from("comments").select(COMMENT).eq("task_id", taskId).order("created_at", { ascending: true }),
  );
  return got.map(comment);
}

/** Posts a comment; the people marked in its text are sent as its mentions. */
export async function addComment(orgId: string, taskId: string, userId: string, body: string): Promise<Comment> {
  return comment(
    await one<CommentRow>(
      from("comments")
        .insert({ org_id: orgId, task_id: taskId, user_id: userId, body, mentions: mentionIds(body) })
        .select(COMMENT)
        .single(),
    ),
  );
}

export const deleteComment = (id: string) => done(from("comments").delete().eq("id", id));

export async function setReaction(orgId: string, commentId: string, userId: string, emoji: string, on: boolean): Promise<void> {
  await done(
    on
      ? from("comment_reactions").upsert(
          { org_id: orgId, comment_id: commentId, user_id: userId, emoji },
          { onConflict: "comment_id,user_id,emoji", ignoreDuplicates: true },
        )
      : from("comment_reactions").delete().eq("comment_id", commentId).eq("user_id", userId).eq("emoji", emoji),
  );
}
