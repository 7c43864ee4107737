/** The list options each view of the Mail tab stands for. */
import type { ListQuery } from "../lib/store/types";
import type { MailView } from "../MainWindow/mailView";

/** A text that names a view, for keys and comparisons. */
export function viewKey(view: MailView): string {
  return JSON.stringify(Object.entries(view).sort(([x], [y]) => (x < y ? -1 : 1)));
}

/** What a view needs from outside to become a list query. */
export interface ViewContext {
  /** Follow Up's time window, or null when Follow Up is switched off. */
  followUpWindow(): Promise<{ from: number; to: number } | null>;
  /** The compiled condition of the smart mailbox with this id, or null when there is none (any more). */
  smartCondition(id: string): Promise<ListQuery["smart"] | null>;
}

/**
 * The list options of a view, or null when the view lists nothing: Follow Up
 * switched off, a smart mailbox that is gone, and the Outbox (whose items are
 * not message rows).
 */
export async function viewQuery(view: MailView, context: ViewContext): Promise<ListQuery | null> {
  switch (view.kind) {
    case "role":
      return { role: view.role };
    case "starred":
      return view.colour === undefined ? { flagged: true } : { flagged: true, colour: view.colour };
    case "unread":
      return { unread: true };
    case "folder":
      return { account: view.account, folder: view.path };
    case "vip":
      return { vip: view.address ?? true };
    case "tag":
      return { tag: view.key };
    case "reminders":
      return { reminders: true };
    case "followup": {
      const window = await context.followUpWindow();
      return window ? { followUp: window } : null;
    }
    case "smart": {
      const smart = await context.smartCondition(view.id);
      return smart ? { smart } : null;
    }
    case "outbox":
      return null;
  }
}
