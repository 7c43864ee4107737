/** Running the rules by hand over the mail in every Inbox: no forwards, the other actions as on arrival. */
import type { SqlApi } from "../store/sqlApi";
import type { MoveRecord } from "../store/types";
import { evaluateRules, listRules } from "./rules";

/** The operations the rules act through (the controller's, so servers hear of each change). */
export interface RuleActions {
  sql: SqlApi;
  setFlag(ids: readonly number[], field: "seen", on: boolean): Promise<void>;
  setFlagColour(ids: readonly number[], colour: number): Promise<void>;
  tag(ids: readonly number[], key: string, on: boolean): Promise<void>;
  move(ids: readonly number[], path: string): Promise<MoveRecord[]>;
  moveToRole(ids: readonly number[], role: string): Promise<{ moved: readonly unknown[] }>;
}

export async function applyRulesToInbox(actions: RuleActions, now = Date.now()): Promise<{ matched: number; moved: number }> {
  const rules = await listRules(actions.sql);
  const inbox = await actions.sql.query<{ id: number; account: string; seen: number }>(
    `select m.id as id, m.account as account, m.seen as seen from messages m
       join folders f on f.account = m.account and f.path = m.folder
      where f.role = 'inbox' and m.draft = 0`,
  );
  const seen = new Map(inbox.map((m) => [m.id, m.seen]));
  const outcomes = await evaluateRules(actions.sql, rules, inbox, now);
  let moved = 0;
  for (const o of outcomes) {
    if (o.read && seen.get(o.id) === 0) await actions.setFlag([o.id], "seen", true);
    if (o.colour != null) await actions.setFlagColour([o.id], o.colour);
    for (const key of o.tags) await actions.tag([o.id], key, true);
    const place = o.place;
    if (place == null) continue;
    const done = place.kind === "move" ? await actions.move([o.id], place.folder) : await actions.moveToRole([o.id], place.kind);
    const count = Array.isArray(done) ? done.length : done.moved.length;
    if (count > 0) moved += 1;
  }
  return { matched: outcomes.length, moved };
}
