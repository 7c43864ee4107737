/**
 * The composer's draft: saved by itself while the user writes, one save
 * after another, never again once the composer is closed. A failed save
 * leaves the draft marked changed, so the next one writes it; moving to
 * another account saves there first and only then discards the old copy.
 */
import type { MailAccount } from "../lib/accounts/account";
import type { DraftMail } from "../lib/engine";
import { makeMessageId } from "../lib/mime/writer";

/** What the saver needs of the application controller. */
export interface DraftController {
  saveDraft(account: MailAccount, draft: DraftMail): Promise<unknown>;
  discardDraft(accountId: string, key: string): Promise<void>;
}

/** The composer's state at the moment of a save; null when there is no account or editor yet. */
export interface DraftSnapshot {
  account: MailAccount;
  blank: boolean;
  draft: Omit<DraftMail, "key">;
}

export class DraftSaver {
  key: string | null;
  /** The account the draft was last saved in. */
  savedIn: string | null;
  /** Changed since the last save. */
  dirty = false;
  /** Changed at all since the composer opened. */
  touched = false;
  closed = false;
  lastSaved: number | null = null;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly controller: DraftController,
    private readonly snapshot: () => DraftSnapshot | null,
    start: { key?: string | null; account?: string | null } = {},
    private readonly now: () => number = Date.now,
  ) {
    this.key = start.key ?? null;
    this.savedIn = start.key ? (start.account ?? null) : null;
  }

  /** Marks a change. */
  touch(): void {
    this.dirty = true;
    this.touched = true;
  }

  /** Queues a save after the running one; `force` saves even when nothing changed since. Rejects with the save's failure. */
  save(force = false): Promise<boolean> {
    const run = this.chain.catch(() => undefined).then(() => this.saveNow(force));
    this.chain = run;
    return run;
  }

  /** Waits for the saves queued so far, whatever their outcome. */
  async settle(): Promise<void> {
    await this.chain.catch(() => undefined);
  }

  private async saveNow(force: boolean): Promise<boolean> {
    if ((!force && !this.dirty) || this.closed) return false;
    const state = this.snapshot();
    if (!state) return false;
    this.dirty = false;
    if (state.blank) return false;
    const { account } = state;
    this.key ??= makeMessageId(account.address);
    const key = this.key;
    try {
      await this.controller.saveDraft(account, { ...state.draft, key });
    } catch (e) {
      this.dirty = true;
      throw e;
    }
    const before = this.savedIn;
    this.savedIn = account.id;
    this.lastSaved = this.now();
    if (before && before !== account.id) await this.controller.discardDraft(before, key).catch(() => undefined);
    return true;
  }

  /** Closes the saver and discards the saved draft, if any, once running saves are over. */
  async discard(): Promise<void> {
    this.closed = true;
    await this.settle();
    if (this.savedIn && this.key) await this.controller.discardDraft(this.savedIn, this.key);
  }
}
