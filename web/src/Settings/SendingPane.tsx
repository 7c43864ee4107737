/** Sending: the Undo Send delay, then the ties to other programs. */
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { kvGet, kvSet } from "../lib/store/kv";
import { useToast } from "../lib/ui";
import { sendPrefs, UNDO_CHOICES, type SendPrefs } from "../Composer/composeRules";
import { IntegrationPane } from "./IntegrationPane";

const SEND_KEY = "send:prefs";
const SEND_SCOPE = scope.settings(SEND_KEY);

export function SendingPane() {
  const toast = useToast();
  const prefs = useData(async () => sendPrefs(await kvGet(appController().store.sql, SEND_KEY)), [], null as SendPrefs | null, [SEND_SCOPE]);

  const choose = async (undoSeconds: SendPrefs["undoSeconds"]) => {
    try {
      const stored = (await kvGet<Record<string, unknown>>(appController().store.sql, SEND_KEY)) ?? {};
      await kvSet(appController().store.sql, SEND_KEY, { ...stored, undoSeconds });
      appController().changed(SEND_SCOPE);
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  return (
    <div className="space-y-4">
      <h3 className="t-section">Sending</h3>
      {prefs.data && (
        <label className="flex flex-wrap items-center gap-2 text-sm">
          <span>Undo Send</span>
          <select
            className="input w-auto"
            aria-label="Undo Send"
            value={prefs.data.undoSeconds}
            onChange={(e) => void choose(Number(e.target.value) as SendPrefs["undoSeconds"])}
          >
            {UNDO_CHOICES.map((s) => (
              <option key={s} value={s}>
                {s === 0 ? "Off — send at once" : `${s} seconds`}
              </option>
            ))}
          </select>
        </label>
      )}
      <p className="t-meta">
        After you press Send, the message waits this long with Undo on the note that says it is sending. Undo puts it back in Drafts
        and opens it again.
      </p>
      <p className="t-meta">
        To send at a later time, use the arrow beside Send. What is waiting is in the Outbox, where you can send it now, change it or
        throw it away.
      </p>
      <IntegrationPane />
    </div>
  );
}
