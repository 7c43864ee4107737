/** The junk filter's settings, what it has learned, and the senders marked Not junk. */
import { useState } from "react";
import { X } from "lucide-react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { junkCounts, READY_COUNT, resetJunkFilter, stillNeeded } from "../lib/junk/counts";
import { JUNK_PREFS_KEY, junkPrefs, markNotJunkSender, NOT_JUNK_KEY, notJunkSenders, saveJunkPrefs, type JunkPrefs } from "../lib/junk/prefs";
import { Modal, useToast } from "../lib/ui";

const JUNK_SCOPE = scope.settings("junk");

const SWITCHES: readonly { key: keyof JunkPrefs; title: string; text: string }[] = [
  {
    key: "server",
    title: "Your mail server's spam filter",
    text: "When it marks mail as spam but leaves it in the Inbox (SpamAssassin, Rspamd, Microsoft). Also mail failing the sender check whose domain asks for that.",
  },
  {
    key: "learn",
    title: "The junk filter on this computer",
    text: "It learns from what you mark Junk and Not junk, in any language. Nothing leaves your computer.",
  },
  {
    key: "lookalike",
    title: "Look-alike senders",
    text: "Mail from a domain made to look like one you know, such as paypa1.com for paypal.com, or with a bank's name inside someone else's domain.",
  },
  {
    key: "knownOnly",
    title: "Only people I know reach the Inbox",
    text: "Everyone else waits in Junk: people not in Contacts, not written to and not marked Not junk. Your colleagues at your own domain, and replies to what you sent, still come in. Not junk lets a sender in from then on.",
  },
  {
    key: "warn",
    title: "Warn me about senders who may be fake",
    text: "When the sender's domain says it did not send the message, the address looks like one you know, the name shows another address or is a Contacts name at an address you don't have for them, or replies would go to someone else.",
  },
];

async function load() {
  const sql = appController().store.sql;
  const [prefs, counts, safe] = await Promise.all([junkPrefs(sql), junkCounts(sql), notJunkSenders(sql)]);
  return { prefs, counts, safe };
}

// Switches are read, merged and written one after another, so quick changes never undo each other.
let writes: Promise<unknown> = Promise.resolve();
function changePrefs(patch: Partial<JunkPrefs>): Promise<void> {
  const sql = appController().store.sql;
  const write = writes.then(async () => saveJunkPrefs(sql, { ...(await junkPrefs(sql)), ...patch }));
  writes = write.catch(() => {});
  return write;
}

export function JunkFilterPane() {
  const toast = useToast();
  const data = useData(load, [], null as Awaited<ReturnType<typeof load>> | null, [JUNK_SCOPE, scope.settings(JUNK_PREFS_KEY), scope.settings(NOT_JUNK_KEY)]);
  const [asking, setAsking] = useState(false);
  const [learning, setLearning] = useState(false);
  if (data.data == null) return null;
  const { prefs, counts, safe } = data.data;
  const sql = appController().store.sql;

  const act = async (work: () => Promise<void>) => {
    try {
      await work();
      appController().changed(JUNK_SCOPE);
      return true;
    } catch (e) {
      toast(errorText(e), "err");
      return false;
    }
  };

  const learnHere = async () => {
    setLearning(true);
    try {
      const { spam, ham, failed } = await appController().seedJunkFilter();
      toast(`Learned from ${spam} junk and ${ham} good messages`);
      if (failed) toast(`Could not read the Junk folder of ${failed.join("; ")}`, "err");
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setLearning(false);
    }
  };

  const needed = prefs.learn ? stillNeeded(counts) : null;
  const nothingLearned = counts.spam === 0 && counts.ham === 0;

  return (
    <div className="space-y-5">
      <h3 className="t-section">Junk filter</h3>
      <p className="t-meta">
        New mail in the Inbox goes to Junk when one of these says so. Senders you marked Not junk, people in Contacts and people you have
        written to are never moved by them, except by a failed sender check.
      </p>
      <div className="space-y-3">
        {SWITCHES.map((s) => (
          <label key={s.key} className="flex items-start gap-2">
            <input type="checkbox" className="mt-1" checked={prefs[s.key]} onChange={(e) => void act(() => changePrefs({ [s.key]: e.target.checked }))} />
            <span>
              <span className="block text-sm font-medium">{s.title}</span>
              <span className="t-meta block">{s.text}</span>
            </span>
          </label>
        ))}
      </div>

      <section aria-label="What the junk filter has learned" className="space-y-2">
        <h3 className="t-section">What the junk filter has learned</h3>
        <p className="t-meta">
          {nothingLearned ? "It has not learned anything yet." : `Learned from ${counts.spam} junk and ${counts.ham} good messages.`}
          {needed && ` ${needed}`}
        </p>
        <div className="flex flex-wrap gap-2">
          <button type="button" className="btn-outline" disabled={learning} aria-busy={learning || undefined} onClick={() => void learnHere()}>
            {learning ? "Learning…" : "Learn from the mail already here"}
          </button>
          <button type="button" className="btn-outline" disabled={nothingLearned} onClick={() => setAsking(true)}>
            Forget what it learned
          </button>
        </div>
      </section>

      <section aria-label="Senders you marked Not junk" className="space-y-2">
        <h3 className="t-section">Senders you marked Not junk</h3>
        {safe.length === 0 ? (
          <p className="t-meta">None yet.</p>
        ) : (
          <ul aria-label="Senders you marked Not junk" className="divide-y divide-line rounded-field border border-line">
            {safe.map((address) => (
              <li key={address} className="flex items-center gap-2 px-3 py-1.5 text-sm">
                <span className="min-w-0 flex-1 truncate">{address}</span>
                <button
                  type="button"
                  className="btn-ghost p-1"
                  aria-label={`Remove ${address}`}
                  title="Remove"
                  onClick={() => void act(() => markNotJunkSender(sql, address, false))}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <Modal
        open={asking}
        onClose={() => setAsking(false)}
        title="Forget what the junk filter learned?"
        description={`It starts again from nothing, and moves no mail until it has learned ${READY_COUNT} junk and ${READY_COUNT} good messages again. Your mail is not touched.`}
        footer={
          <>
            <button type="button" className="btn-ghost" onClick={() => setAsking(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="btn-danger"
              autoFocus
              onClick={() =>
                void act(() => resetJunkFilter(sql)).then(() => {
                  setAsking(false);
                  appController().changed();
                })
              }
            >
              Forget it
            </button>
          </>
        }
      />
    </div>
  );
}
