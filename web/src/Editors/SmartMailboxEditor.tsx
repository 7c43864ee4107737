/** Making or changing a smart mailbox: a saved search that fills itself as mail arrives. */
import { useState } from "react";
import type { MailAccount } from "../lib/accounts/account";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { saveSmartMailbox, type SmartMailbox } from "../lib/marks/smart";
import { SMART_FIELDS, fieldInfo, type Condition, type ConditionSet } from "../lib/rules/conditions";
import { Modal, useToast } from "../lib/ui";
import { ConditionRows, firstConditions, MatchPicker } from "./ConditionRows";
import { useTags } from "./useTags";

export interface SmartMailboxEditorProps {
  box: SmartMailbox | null;
  accounts: readonly MailAccount[];
  onClose: () => void;
  onSaved: (id: string) => void;
}

function setOf(box: SmartMailbox | null): ConditionSet {
  const rule = box?.rule as Partial<ConditionSet> | undefined;
  return {
    match: rule?.match === "any" ? "any" : "all",
    conditions: Array.isArray(rule?.conditions) && rule.conditions.length > 0 ? rule.conditions : firstConditions(),
    withTrash: rule?.withTrash === true,
  };
}

/** The conditions worth keeping: words that are not blank, days above 0, a chosen mailbox. */
export function completeConditions(conditions: readonly Condition[]): Condition[] {
  return conditions.filter((c) => {
    const needs = fieldInfo(String(c.field))?.needs;
    if (needs === "words") return String(c.value ?? "").trim() !== "";
    if (needs === "days") return Number(c.value) > 0;
    if (needs === "account") return String(c.value ?? "") !== "";
    return true;
  });
}

export function SmartMailboxEditor({ box, accounts, onClose, onSaved }: SmartMailboxEditorProps) {
  const toast = useToast();
  const { tags } = useTags();
  const [name, setName] = useState(box?.name ?? "");
  const [set, setSet] = useState<ConditionSet>(() => setOf(box));
  const [error, setError] = useState<string | null>(null);
  const change = (patch: Partial<ConditionSet>) => {
    setError(null);
    setSet((s) => ({ ...s, ...patch }));
  };

  const save = async () => {
    const id = box?.id ?? crypto.randomUUID();
    try {
      await saveSmartMailbox(appController().store.sql, { id, name, rule: { ...set, conditions: completeConditions(set.conditions) } });
      appController().changed(scope.settings("smart:list"));
      toast(box ? `Saved ${name.trim()}` : `Made the Smart Mailbox ${name.trim()}`);
      onSaved(id);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <Modal
      open
      onClose={onClose}
      width="max-w-xl"
      title={box ? `Edit ${box.name}` : "New Smart Mailbox"}
      description="A saved search: it shows every message that matches, wherever it is, and fills itself as mail arrives."
      footer={
        <>
          <button type="button" className="btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn-primary" disabled={name.trim() === ""} onClick={() => void save()}>
            {box ? "Save" : "Make it"}
          </button>
        </>
      }
    >
      <div className="space-y-4">
        <input
          className="input"
          aria-label="Smart Mailbox name"
          placeholder="Name, such as Invoices"
          autoFocus
          value={name}
          onChange={(e) => {
            setError(null);
            setName(e.target.value);
          }}
        />
        <MatchPicker label="Show mail that matches" value={set.match} onChange={(match) => change({ match })} />
        <ConditionRows fields={SMART_FIELDS} conditions={set.conditions} onChange={(conditions) => change({ conditions })} accounts={accounts} tags={tags} />
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={set.withTrash} onChange={(e) => change({ withTrash: e.target.checked })} />
          Include mail in Junk and the Trash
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
