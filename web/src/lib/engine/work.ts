/**
 * One queue of IMAP work per account: a sync pass, a push of queued changes
 * and a folder operation of the same account never overlap. Different
 * accounts run side by side.
 */
export class AccountQueues {
  private readonly tails = new Map<string, Promise<unknown>>();

  /** Runs `job` after everything queued before it for `account` has settled. */
  run<T>(account: string, job: () => Promise<T>): Promise<T> {
    const before = this.tails.get(account) ?? Promise.resolve();
    const result = before.then(job, job);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(account, tail);
    void tail.then(() => {
      if (this.tails.get(account) === tail) this.tails.delete(account);
    });
    return result;
  }

  /** Whether anything is queued or running for `account`. */
  busy(account: string): boolean {
    return this.tails.has(account);
  }
}
