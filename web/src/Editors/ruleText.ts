/** How rules read in the Rules pane, and the actions a new choice of kind starts with. */
import { keywordDisplayName, type MailTag } from "../lib/marks/tags";
import { STAR_COLOURS } from "../lib/marks/stars";
import { fieldInfo, RULE_FIELDS, type Condition } from "../lib/rules/conditions";
import { actionLabel, type ActionKind, type MailRule, type RuleAction } from "../lib/rules/rules";
import type { MailFolder } from "../lib/store/types";

export interface RuleNames {
  tags: readonly MailTag[];
  accountLabel: (id: string) => string | null;
  folderName: (account: string, path: string) => string | null;
}

function conditionText(c: Condition, names: RuleNames): string {
  const info = fieldInfo(String(c.field), RULE_FIELDS);
  const label = (info?.label ?? String(c.field)).toLowerCase();
  const value = c.value == null ? "" : String(c.value);
  if (info?.needs === "words") return `${label} “${value}”`;
  if (info?.needs === "tag") return `${label} ${names.tags.find((t) => t.key === value)?.name ?? keywordDisplayName(value)}`;
  if (info?.needs === "account") return `in ${names.accountLabel(value) ?? value}`;
  return label;
}

function actionText(a: RuleAction, names: RuleNames): string {
  switch (a.kind) {
    case "move":
      return `move to ${names.folderName(a.account, a.folder) ?? a.folder}`;
    case "star":
      return `star in ${STAR_COLOURS.find((c) => c.index === a.colour)?.name.toLowerCase() ?? "a colour"}`;
    case "forward":
      return `forward to ${a.to}`;
    case "tag":
      return `tag ${names.tags.find((t) => t.key === a.key)?.name ?? keywordDisplayName(a.key)}`;
    default:
      return actionLabel(a.kind).toLowerCase();
  }
}

/** "If from contains “shop” and …: move to Archive, mark as read; then stop". */
export function ruleSummary(rule: MailRule, names: RuleNames): string {
  const joiner = rule.match === "all" ? " and " : " or ";
  const text = `If ${rule.conditions.map((c) => conditionText(c, names)).join(joiner)}: ${rule.actions.map((a) => actionText(a, names)).join(", ")}`;
  return rule.stop ? `${text}; then stop` : text;
}

/** The action a new choice of kind starts with. */
export function defaultRuleAction(kind: ActionKind, folders: readonly MailFolder[]): RuleAction {
  switch (kind) {
    case "move": {
      const folder = folders.find((f) => f.role == null) ?? folders[0];
      return { kind: "move", account: folder?.account ?? "", folder: folder?.path ?? "" };
    }
    case "star":
      return { kind: "star", colour: 0 };
    case "tag":
      return { kind: "tag", key: "" };
    case "forward":
      return { kind: "forward", to: "" };
    default:
      return { kind } as RuleAction;
  }
}
