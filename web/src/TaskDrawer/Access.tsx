/** A list of people with presence, and the access dialog of a list: the team by space membership and the direct grants. */
import { useState } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Avatar } from "../lib/ui/Avatar";
import { Modal } from "../lib/ui/Modal";
import { useToast } from "../lib/ui/Toast";
import { personDisplayName, type Person } from "../lib/ui/helpers";
import { addSpaceMember, grantAccess, removeSpaceMember, spaceMembers, spaceShares } from "../lib/workspace/access";
import { ACCESS_LEVELS, type AccessLevel } from "../lib/workspace/lists";
import { failText } from "./assign";
import { useDrawerEnv, useTaskAccess, type Row } from "./env";

type Profile = Person & { id: string };

/** People in order: the user first, then those here now, then the others, each group by name. */
export function orderPeople<T extends Profile>(people: readonly T[], me: string | null, online: ReadonlySet<string>): T[] {
  const rank = (p: T) => (p.id === me ? 0 : online.has(p.id) ? 1 : 2);
  return [...people].sort((a, b) => rank(a) - rank(b) || personDisplayName(a).localeCompare(personDisplayName(b)));
}

export function PeopleList<T extends Profile>({
  people,
  noun,
  onMessage,
  onRemove,
}: {
  people: readonly T[];
  noun: "people" | "assigned";
  onMessage: (p: T) => void;
  onRemove?: (p: T) => void;
}) {
  const env = useDrawerEnv();
  const [q, setQ] = useState("");
  const here = people.filter((p) => env.online.has(p.id)).length;
  const needle = q.trim().toLowerCase();
  const shown = orderPeople(people, env.userId, env.online).filter((p) => personDisplayName(p).toLowerCase().includes(needle));
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p className="text-muted">
        {people.length} {noun} · {here} here now
      </p>
      {people.length > 8 && <input className="input py-1 text-sm" aria-label="Find someone" placeholder="Find someone" value={q} onChange={(e) => setQ(e.target.value)} />}
      {shown.length === 0 && <p className="text-muted">Nobody matches.</p>}
      <ul className="flex flex-col">
        {shown.map((p) => (
          <li key={p.id} className="flex items-center gap-2 py-1">
            <Avatar user={p} size={24} status={env.online.has(p.id) ? "#16a34a" : "#94a3b8"} statusTitle={env.online.has(p.id) ? "Available" : "Offline"} />
            <span className="min-w-0 flex-1 truncate">{personDisplayName(p)}</span>
            {p.id !== env.userId && (
              <button type="button" className="btn-ghost px-2 py-0.5 text-xs" aria-label={`Message ${personDisplayName(p)} privately`} onClick={() => onMessage(p)}>
                Message
              </button>
            )}
            {onRemove && (
              <button type="button" className="btn-ghost px-2 py-0.5 text-xs" onClick={() => onRemove(p)}>
                Remove
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** Who may open a list: the team by membership of its space, and the direct grants on the space, its folders and lists. */
export function AccessDialog({ listId, onClose }: { listId: string; onClose: () => void }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const list = env.lists.find((l) => l.id === listId);
  const spaceId = String(list?.space_id ?? "");
  const space = env.spaces.find((s) => s.id === spaceId);
  const membersKey = ["ws", "spaceMembers", spaceId] as const;
  const sharesKey = ["ws", "spaceShares", spaceId, listId] as const;
  const inSpace = useQuery({ queryKey: membersKey, queryFn: () => spaceMembers(spaceId), enabled: !!spaceId });
  const shares = useQuery({
    queryKey: sharesKey,
    queryFn: () => spaceShares(spaceId, [listId], list?.folder_id ? [String(list.folder_id)] : []),
    enabled: !!spaceId,
  });
  const [asking, setAsking] = useState<{ userId: string; name: string } | null>(null);
  const [level, setLevel] = useState<AccessLevel>("edit");
  const listName = String(list?.name ?? "this list");
  const spaceName = String(space?.name ?? "the space");
  const ids = new Set((inSpace.data ?? []).map((m) => String(m.user_id)));
  const team = env.members.filter((m) => m.role !== "guest" && !m.suspended);
  const run = async (fallback: string, work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (e) {
      toast(failText(e, fallback), "err");
    }
    void queries.invalidateQueries({ queryKey: membersKey });
    void queries.invalidateQueries({ queryKey: sharesKey });
  };
  const where = (g: Row) => (g.list_id ? String(env.lists.find((l) => l.id === g.list_id)?.name ?? "a list") : g.folder_id ? String(env.folders.find((f) => f.id === g.folder_id)?.name ?? "a folder") : spaceName);

  return (
    <Modal open onClose={onClose} title={`Who has access — ${listName}`} width="max-w-lg">
      <h3 className="t-section text-sm">Team</h3>
      <ul className="mt-1 flex flex-col">
        {team.map((m) => {
          const name = personDisplayName(m.profile);
          return (
            <li key={m.user_id} className="flex items-center gap-2 py-0.5 text-sm">
              {access.admin ? (
                <input
                  type="checkbox"
                  aria-label={name}
                  checked={ids.has(m.user_id)}
                  onChange={(e) =>
                    e.target.checked ? setAsking({ userId: m.user_id, name }) : void run("Could not remove it", () => removeSpaceMember(spaceId, m.user_id))
                  }
                />
              ) : null}
              <Avatar user={m.profile} size={20} />
              <span className="truncate">{name}</span>
            </li>
          );
        })}
      </ul>
      {asking && (
        <div className="mt-2 rounded-lg border border-line p-2 text-sm">
          <p>How much should {asking.name} get?</p>
          <div className="mt-1 flex flex-wrap items-center gap-2">
            <select className="input w-auto py-1 text-sm" aria-label="Level" value={level} onChange={(e) => setLevel(e.target.value as AccessLevel)}>
              {ACCESS_LEVELS.map((l) => (
                <option key={l.key} value={l.key}>
                  {l.label}
                </option>
              ))}
            </select>
            <button type="button" className="btn-outline" onClick={() => void run("Could not grant that list", () => grantAccess(env.org!.id, asking.userId, level, { list: listId })).then(() => setAsking(null))}>
              Give {asking.name} only
            </button>
            <button type="button" className="btn-primary" onClick={() => void run("Could not grant that space", () => addSpaceMember(spaceId, asking.userId)).then(() => setAsking(null))}>
              Add to {spaceName}
            </button>
          </div>
        </div>
      )}
      <h3 className="t-section mt-4 text-sm">Direct access</h3>
      {(shares.data ?? []).length === 0 ? (
        <p className="text-sm text-muted">Nobody has a direct grant here.</p>
      ) : (
        <ul className="mt-1 flex flex-col text-sm">
          {(shares.data ?? []).map((g, i) => (
            <li key={String(g.id ?? i)} className="flex gap-2 py-0.5">
              <span className="min-w-0 flex-1 truncate">{personDisplayName(g.profile as Person | null)}</span>
              <span className="text-muted">
                {ACCESS_LEVELS.find((l) => l.key === g.level)?.label ?? String(g.level ?? "")} · {where(g)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
