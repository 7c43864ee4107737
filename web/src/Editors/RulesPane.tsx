/** The Rules pane of the Settings dialog: the rule list in its order, each switchable, and running them now. */
import { useState } from "react";
import { ArrowDown, ArrowUp, Pencil, Trash2 } from "lucide-react";
import { accountLabel } from "../lib/accounts/account";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { deleteRule, listRules, moveRule, setRuleOn, type MailRule } from "../lib/rules/rules";
import { classNames, useToast } from "../lib/ui";
import { folderDisplayName } from "../Sidebar/folders";
import { RULES_SCOPE, RuleEditor, ruleTargets } from "./RuleEditor";
import { ruleSummary, type RuleNames } from "./ruleText";
import { useTags } from "./useTags";

async function load() {
  const [rules, targets] = await Promise.all([listRules(appController().store.sql), ruleTargets()]);
  return { rules, ...targets };
}

export function RulesPane() {
  const toast = useToast();
  const { tags } = useTags();
  const data = useData(load, [], null as Awaited<ReturnType<typeof load>> | null, [RULES_SCOPE, scope.accounts(), scope.account()]);
  const [editing, setEditing] = useState<MailRule | "new" | null>(null);
  const [applying, setApplying] = useState(false);
  if (data.data == null) return null;
  const { rules, accounts, folders } = data.data;
  const sql = appController().store.sql;

  const names: RuleNames = {
    tags,
    accountLabel: (id) => {
      const a = accounts.find((x) => x.id === id);
      return a ? accountLabel(a) : null;
    },
    folderName: (account, path) => {
      const f = folders.find((x) => x.account === account && x.path === path);
      return f ? folderDisplayName(f, f.account !== "local") : null;
    },
  };

  const act = async (work: () => Promise<void>, notice?: string) => {
    try {
      await work();
      appController().changed(RULES_SCOPE);
      if (notice) toast(notice);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  const apply = async () => {
    setApplying(true);
    try {
      const { matched, moved } = await appController().applyRules();
      toast(
        matched === 0
          ? "No message in the Inbox matches a rule"
          : `The rules matched ${matched} ${matched === 1 ? "message" : "messages"} in the Inbox${moved > 0 ? `; ${moved} moved` : ""}`,
      );
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setApplying(false);
    }
  };

  return (
    <div className="space-y-4">
      <h3 className="t-section">Rules</h3>
      <p className="t-meta">
        New mail in the Inbox goes through these, top to bottom, after blocked senders and the junk filter. A message stops at the first rule
        that puts it somewhere. Rules are kept on this computer.
      </p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn-primary" onClick={() => setEditing("new")}>
          New rule
        </button>
        <button
          type="button"
          className="btn-outline"
          title="Runs the rules over the mail in the Inbox now. Nothing is forwarded."
          disabled={applying || !rules.some((r) => r.on)}
          onClick={() => void apply()}
        >
          Apply to the Inbox now
        </button>
      </div>
      {rules.length === 0 ? (
        <p className="t-meta">No rules yet. A rule can file, star, mark as read or forward mail as it arrives.</p>
      ) : (
        <ul aria-label="Rules" className="divide-y divide-line rounded-field border border-line">
          {rules.map((rule, i) => (
            <li key={rule.id} className="flex items-start gap-2 px-3 py-2">
              <input
                type="checkbox"
                className="mt-1"
                aria-label={`${rule.name} is on`}
                checked={rule.on}
                onChange={(e) => void act(() => setRuleOn(sql, rule.id, e.target.checked))}
              />
              <div className="min-w-0 flex-1">
                <p className={classNames("text-sm font-medium", !rule.on && "text-muted")}>{rule.name}</p>
                <p className="t-micro">{ruleSummary(rule, names)}</p>
              </div>
              <button type="button" className="btn-ghost p-1.5" aria-label={`Move ${rule.name} up`} disabled={i === 0} onClick={() => void act(() => moveRule(sql, rule.id, -1))}>
                <ArrowUp size={14} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="btn-ghost p-1.5"
                aria-label={`Move ${rule.name} down`}
                disabled={i === rules.length - 1}
                onClick={() => void act(() => moveRule(sql, rule.id, 1))}
              >
                <ArrowDown size={14} aria-hidden="true" />
              </button>
              <button type="button" className="btn-ghost p-1.5" aria-label={`Edit ${rule.name}`} onClick={() => setEditing(rule)}>
                <Pencil size={14} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="btn-ghost p-1.5"
                aria-label={`Delete ${rule.name}`}
                onClick={() => void act(() => deleteRule(sql, rule.id), `Deleted the rule ${rule.name}`)}
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing != null && (
        <RuleEditor rule={editing === "new" ? null : editing} accounts={accounts} folders={folders} onClose={() => setEditing(null)} />
      )}
    </div>
  );
}
