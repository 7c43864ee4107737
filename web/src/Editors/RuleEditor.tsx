/** Making or changing one mail rule: its conditions, its actions and whether later rules look further. */
import { useEffect, useState } from "react";
import { Plus, X } from "lucide-react";
import { accountLabel, type MailAccount } from "../lib/accounts/account";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { STAR_COLOURS } from "../lib/marks/stars";
import { RULE_FIELDS, type Condition } from "../lib/rules/conditions";
import { ACTION_KINDS, places, ruleFromMessage, saveRule, validateRule, type ActionKind, type MailRule, type RuleAction } from "../lib/rules/rules";
import type { MailFolder } from "../lib/store/types";
import { Modal, useToast } from "../lib/ui";
import { folderDisplayName } from "../Sidebar/folders";
import { ConditionRows, firstConditions, MatchPicker } from "./ConditionRows";
import { defaultRuleAction } from "./ruleText";
import { useTags } from "./useTags";

export const RULES_SCOPE = scope.settings("rules");

export interface RuleEditorProps {
  rule: MailRule | null;
  /** A rule made here but not stored yet (from a message): titled and saved as a new one. */
  fresh?: boolean;
  accounts: readonly MailAccount[];
  folders: readonly MailFolder[];
  onClose: () => void;
}

function newRule(folders: readonly MailFolder[]): MailRule {
  return {
    id: crypto.randomUUID(),
    name: "",
    on: true,
    match: "all",
    conditions: firstConditions(),
    actions: [defaultRuleAction("move", folders)],
    stop: false,
  };
}

export function RuleEditor({ rule, fresh = false, accounts, folders, onClose }: RuleEditorProps) {
  const toast = useToast();
  const { tags } = useTags();
  const [draft, setDraft] = useState<MailRule>(() => rule ?? newRule(folders));
  const [error, setError] = useState<string | null>(null);
  const isNew = rule == null || fresh;
  const edit = (patch: Partial<MailRule>) => {
    setError(null);
    setDraft((d) => ({ ...d, ...patch }));
  };
  const putAction = (i: number, a: RuleAction) => edit({ actions: draft.actions.map((x, j) => (j === i ? a : x)) });

  const folderLabel = (f: MailFolder) => {
    const name = folderDisplayName(f, f.account !== "local");
    if (accounts.length <= 1) return name;
    const account = accounts.find((a) => a.id === f.account);
    return `${account ? accountLabel(account) : f.account} › ${name}`;
  };

  const save = async () => {
    const problem = validateRule(draft);
    if (problem) {
      setError(problem);
      return;
    }
    try {
      await saveRule(appController().store.sql, draft);
      appController().changed(RULES_SCOPE);
      toast(isNew ? `Made the rule ${draft.name.trim()}` : `Saved ${draft.name.trim()}`);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const hasMove = draft.actions.some((a) => a.kind === "move");
  const hasForward = draft.actions.some((a) => a.kind === "forward");

  return (
    <Modal
      open
      onClose={onClose}
      width="max-w-2xl"
      title={isNew ? "New rule" : `Edit ${rule!.name}`}
      description="What to do with new mail in the Inbox that matches."
      footer={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" onClick={() => void save()}>
            {isNew ? "Make it" : "Save"}
          </button>
        </>
      }
    >
      <div className="space-y-4">
        <input
          className="input"
          aria-label="Rule name"
          placeholder="Name, such as Invoices to Accounts"
          autoFocus
          value={draft.name}
          onChange={(e) => edit({ name: e.target.value })}
        />
        <MatchPicker label="When a message matches" value={draft.match} onChange={(match) => edit({ match })} />
        <ConditionRows
          fields={RULE_FIELDS}
          conditions={draft.conditions}
          onChange={(conditions: Condition[]) => edit({ conditions })}
          accounts={accounts}
          tags={tags}
        />

        <p className="t-section">Do this</p>
        <div className="space-y-2">
          {draft.actions.map((a, i) => {
            const n = i + 1;
            return (
              <div key={i} className="flex flex-wrap items-center gap-2">
                <select
                  className="input w-auto"
                  aria-label={`Action ${n}`}
                  value={a.kind}
                  onChange={(e) => putAction(i, defaultRuleAction(e.target.value as ActionKind, folders))}
                >
                  {ACTION_KINDS.map((k) => (
                    <option key={k.kind} value={k.kind}>
                      {k.label}
                    </option>
                  ))}
                </select>
                {a.kind === "move" && (
                  <select
                    className="input w-auto min-w-[10rem] flex-1"
                    aria-label={`Action ${n} folder`}
                    value={JSON.stringify([a.account, a.folder])}
                    onChange={(e) => {
                      const [account, folder] = JSON.parse(e.target.value) as [string, string];
                      putAction(i, { kind: "move", account, folder });
                    }}
                  >
                    {folders.map((f) => (
                      <option key={`${f.account}\u0000${f.path}`} value={JSON.stringify([f.account, f.path])}>
                        {folderLabel(f)}
                      </option>
                    ))}
                  </select>
                )}
                {a.kind === "star" && (
                  <select
                    className="input w-auto"
                    aria-label={`Action ${n} colour`}
                    value={a.colour ?? 0}
                    onChange={(e) => putAction(i, { kind: "star", colour: Number(e.target.value) })}
                  >
                    {STAR_COLOURS.map((s) => (
                      <option key={s.index} value={s.index}>
                        {s.name}
                      </option>
                    ))}
                  </select>
                )}
                {a.kind === "forward" && (
                  <input
                    className="input min-w-[10rem] flex-1"
                    type="email"
                    aria-label={`Action ${n} address`}
                    placeholder="someone@example.com"
                    value={a.to}
                    onChange={(e) => putAction(i, { kind: "forward", to: e.target.value })}
                  />
                )}
                {a.kind === "tag" && (
                  <select className="input w-auto" aria-label={`Action ${n} tag`} value={a.key} onChange={(e) => putAction(i, { kind: "tag", key: e.target.value })}>
                    {a.key === "" && <option value="">Choose a tag</option>}
                    {tags.map((t) => (
                      <option key={t.key} value={t.key}>
                        {t.name}
                      </option>
                    ))}
                  </select>
                )}
                <button
                  type="button"
                  className="btn-ghost p-1.5"
                  aria-label={`Remove action ${n}`}
                  disabled={draft.actions.length === 1}
                  onClick={() => edit({ actions: draft.actions.filter((_, j) => j !== i) })}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </div>
            );
          })}
          <button
            type="button"
            className="btn-ghost px-2"
            onClick={() =>
              edit({ actions: [...draft.actions, draft.actions.some(places) ? ({ kind: "read" } as RuleAction) : defaultRuleAction("move", folders)] })
            }
          >
            <Plus size={14} aria-hidden="true" />
            Add an action
          </button>
        </div>

        {hasMove && accounts.length > 1 && (
          <p className="t-meta">Mail is moved within its own mailbox: mail arriving in another mailbox is not moved by this rule.</p>
        )}
        {hasForward && <p className="t-meta">Only new mail is forwarded, never mail sent by a machine or by you, so rules cannot forward in a loop.</p>}

        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={draft.stop} onChange={(e) => edit({ stop: e.target.checked })} />
          Then stop: no rule below this one looks at the message
        </label>
        {error && (
          <p role="alert" className="text-sm text-red-600 dark:text-red-400">
            {error}
          </p>
        )}
      </div>
    </Modal>
  );
}

/** The mail accounts (the built-in one left out) and the folders rules can move to. */
export async function ruleTargets(): Promise<{ accounts: MailAccount[]; folders: MailFolder[] }> {
  const store = appController().store;
  const accounts = (await store.accounts<MailAccount>()).filter((a) => a.id !== "local");
  const ids = new Set(accounts.map((a) => a.id));
  const folders = (await store.folders()).filter((f) => ids.has(f.account) && f.role !== "drafts" && f.role !== "sent");
  return { accounts, folders };
}

export interface RuleFromMessageProps {
  row: { account: string; from_name: string | null; from_addr: string | null };
  onClose: () => void;
}

/** "Make a rule from this message…": a fresh rule for the sender, moving to a folder of the message's mailbox. */
export function RuleFromMessage({ row, onClose }: RuleFromMessageProps) {
  const [made, setMade] = useState<{ rule: MailRule; accounts: MailAccount[]; folders: MailFolder[] } | null>(null);
  useEffect(() => {
    let live = true;
    void ruleTargets()
      .catch(() => ({ accounts: [], folders: [] }))
      .then((t) => {
        if (!live) return;
        const own = t.folders.filter((f) => f.account === row.account);
        const rule = { ...ruleFromMessage(row, crypto.randomUUID()), actions: [defaultRuleAction("move", own.length > 0 ? own : t.folders)] };
        setMade({ rule, ...t });
      });
    return () => {
      live = false;
    };
  }, [row]);
  if (made == null) return null;
  return <RuleEditor rule={made.rule} fresh accounts={made.accounts} folders={made.folders} onClose={onClose} />;
}
