/** Blocked senders: their new mail goes straight to the Trash. */
import { useState } from "react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { BLOCKED_KEY, blockSender, listBlocked, unblockSender } from "../lib/marks/blocked";
import { useToast } from "../lib/ui";

const BLOCKED_SCOPE = scope.settings(BLOCKED_KEY);

export function BlockedPane() {
  const toast = useToast();
  const blocked = useData(() => listBlocked(appController().store.sql), [], [] as string[], [BLOCKED_SCOPE]);
  const [typed, setTyped] = useState("");
  const [refused, setRefused] = useState(false);

  const block = async (e: React.FormEvent) => {
    e.preventDefault();
    if (typed.trim() === "") return;
    try {
      if (await blockSender(appController().store.sql, typed)) {
        setTyped("");
        appController().changed(BLOCKED_SCOPE);
      } else setRefused(true);
    } catch (err) {
      toast(errorText(err), "err");
    }
  };

  const unblock = async (entry: string) => {
    try {
      await unblockSender(appController().store.sql, entry);
      appController().changed(BLOCKED_SCOPE);
    } catch (err) {
      toast(errorText(err), "err");
    }
  };

  return (
    <div className="space-y-4">
      <h3 className="t-section">Blocked senders</h3>
      <p className="t-meta">
        New mail from these goes straight to the Trash. An at sign followed by a domain, such as @example.com, stands for everybody at
        that domain.
      </p>
      <form className="flex gap-2" onSubmit={(e) => void block(e)}>
        <input
          className="input"
          aria-label="Block an address"
          placeholder="someone@example.com or @example.com"
          value={typed}
          onChange={(e) => {
            setTyped(e.target.value);
            setRefused(false);
          }}
        />
        <button type="submit" className="btn-outline" disabled={typed.trim() === ""}>
          Block
        </button>
      </form>
      {refused && (
        <p role="alert" className="text-sm text-red-600 dark:text-red-400">
          That is not an address or @domain.
        </p>
      )}
      {!blocked.loading && blocked.data.length === 0 ? (
        <p className="t-meta">Nobody is blocked.</p>
      ) : (
        <ul aria-label="Blocked senders" className="divide-y divide-line rounded-field border border-line">
          {blocked.data.map((entry) => (
            <li key={entry} className="flex items-center gap-2 px-3 py-1.5 text-sm">
              <span className="min-w-0 flex-1 truncate">{entry}</span>
              <button type="button" className="btn-ghost px-2 py-1" aria-label={`Unblock ${entry}`} onClick={() => void unblock(entry)}>
                Unblock
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
