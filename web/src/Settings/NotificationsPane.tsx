/**
 * VIPs and notifications: who new mail is announced for, the VIP list,
 * muted conversations, Follow Up, link cleaning and the senders whose
 * pictures always load. Each change is stored at once.
 */
import { useState, type ReactNode } from "react";
import { Crown, X } from "lucide-react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { listVips, mutedCount, setVip, unmuteAll, type Vip } from "../lib/marks/people";
import { EXTRAS_KEY, extrasPrefs, FOLLOW_UP_DAYS, saveExtrasPrefs, type ExtrasPrefs } from "../lib/marks/prefs";
import { useToast } from "../lib/ui";
import { addImagesAlways, IMAGES_ALWAYS_KEY, readImagesAlways, removeImagesAlways } from "../Reader/imagesAlways";

const EXTRAS_SCOPE = scope.settings(EXTRAS_KEY);
const IMAGES_SCOPE = scope.settings(IMAGES_ALWAYS_KEY);
const PEOPLE_SCOPE = scope.settings("vips");
const MUTED_SCOPE = scope.settings("muted");

interface Loaded {
  prefs: ExtrasPrefs;
  vips: Vip[];
  muted: number;
  images: string[];
}

async function load(): Promise<Loaded> {
  const sql = appController().store.sql;
  const [prefs, vips, muted, images] = await Promise.all([extrasPrefs(sql), listVips(sql), mutedCount(sql), readImagesAlways(sql)]);
  return { prefs, vips, muted, images };
}

// Changes of the settings record are read, merged and written one after another,
// so that two quick changes never write over each other.
let prefsWrites: Promise<unknown> = Promise.resolve();
function changePrefs(patch: Partial<ExtrasPrefs>): Promise<void> {
  const sql = appController().store.sql;
  const write = prefsWrites.then(async () => saveExtrasPrefs(sql, { ...(await extrasPrefs(sql)), ...patch }));
  prefsWrites = write.catch(() => {});
  return write;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="space-y-2">
      <h3 className="t-section">{title}</h3>
      {children}
    </section>
  );
}

/** A text field with its Add button; Enter adds too. The field empties once `onAdd` succeeds. */
function AddField({ label, placeholder, onAdd }: { label: string; placeholder: string; onAdd: (text: string) => Promise<boolean> }) {
  const [text, setText] = useState("");
  const add = async () => {
    if (text.trim() === "") return;
    if (await onAdd(text)) setText("");
  };
  return (
    <div className="flex gap-2">
      <input
        className="input"
        aria-label={label}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void add();
          }
        }}
      />
      <button type="button" className="btn-outline" disabled={text.trim() === ""} onClick={() => void add()}>
        Add
      </button>
    </div>
  );
}

export function NotificationsPane() {
  const toast = useToast();
  const data = useData(load, [], null as Loaded | null, [EXTRAS_SCOPE, IMAGES_SCOPE, PEOPLE_SCOPE, MUTED_SCOPE]);
  if (data.data == null) return null;
  const { prefs, vips, muted, images } = data.data;
  const sql = appController().store.sql;

  /** Runs one change; its failure is a notice. Answers whether it went through. */
  const act = async (work: () => Promise<unknown>, ...keys: Parameters<ReturnType<typeof appController>["changed"]>): Promise<boolean> => {
    try {
      await work();
      appController().changed(...keys);
      return true;
    } catch (e) {
      toast(errorText(e), "err");
      return false;
    }
  };
  // Notices, Follow Up and the mailboxes of VIPs read these, so every screen looks again.
  const setPrefs = (patch: Partial<ExtrasPrefs>) => void act(() => changePrefs(patch));

  return (
    <div className="space-y-6">
      <Section title="Notify me about new mail">
        <div role="radiogroup" aria-label="Notify me about new mail" className="flex flex-wrap gap-4 text-sm">
          {(
            [
              ["all", "From everyone"],
              ["vip", "From VIPs only"],
              ["none", "Never"],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="flex items-center gap-1.5">
              <input type="radio" name="notify" checked={prefs.notify === value} onChange={() => setPrefs({ notify: value })} />
              {label}
            </label>
          ))}
        </div>
      </Section>

      <Section title="VIPs">
        <p className="t-meta">
          The people who matter most. Their mail is in the VIPs mailbox, marked with a crown, and can be the only mail you are notified
          about. Add someone from a message too: More → Add to VIPs.
        </p>
        <AddField label="Add a VIP" placeholder="someone@example.com" onAdd={(text) => act(() => setVip(sql, text, null, true))} />
        {vips.length > 0 && (
          <ul aria-label="Your VIPs" className="divide-y divide-line rounded-field border border-line">
            {vips.map((v) => (
              <li key={v.address} className="flex items-center gap-2 px-3 py-1.5 text-sm">
                <Crown size={14} className="shrink-0 text-accent-500" aria-hidden="true" />
                <span className="min-w-0 flex-1 truncate">{v.name ? `${v.name} · ${v.address}` : v.address}</span>
                <button
                  type="button"
                  className="btn-ghost p-1"
                  aria-label={`Remove ${v.address} from VIPs`}
                  title="Remove"
                  onClick={() => void act(() => setVip(sql, v.address, null, false))}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>

      <Section title="Muted conversations">
        <label className="flex flex-wrap items-center gap-2 text-sm">
          <span>New mail in a muted conversation gives no notification, and is</span>
          <select
            className="input w-auto"
            aria-label="New mail in a muted conversation"
            value={prefs.muted}
            onChange={(e) => setPrefs({ muted: e.target.value as ExtrasPrefs["muted"] })}
          >
            <option value="read">Marked as read</option>
            <option value="archive">Archived</option>
            <option value="trash">Moved to the Trash</option>
            <option value="nothing">Left as it is</option>
          </select>
        </label>
        <p className="t-meta">
          {muted === 0 ? "No conversation is muted." : muted === 1 ? "One conversation is muted." : `${muted} conversations are muted.`}
          {" Mute one from a message: More → Mute this conversation."}
        </p>
        {muted > 0 && (
          <button
            type="button"
            className="btn-outline"
            onClick={() =>
              void act(() => unmuteAll(sql)).then((ok) => {
                if (ok) toast("Every conversation unmuted");
              })
            }
          >
            Unmute them all
          </button>
        )}
      </Section>

      <Section title="Follow Up">
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={prefs.followUp} onChange={(e) => setPrefs({ followUp: e.target.checked })} />
            Bring back what you sent when nobody has answered after
          </label>
          <select
            className="input w-auto"
            aria-label="Days without an answer"
            disabled={!prefs.followUp}
            value={prefs.followUpDays}
            onChange={(e) => setPrefs({ followUpDays: Number(e.target.value) as ExtrasPrefs["followUpDays"] })}
          >
            {FOLLOW_UP_DAYS.map((d) => (
              <option key={d} value={d}>
                {d} days
              </option>
            ))}
          </select>
        </div>
        <p className="t-meta">
          Only messages that ask something count: a question, or words like "let me know" or "παρακαλώ". Read on this computer; nothing
          is sent anywhere. Up to two weeks after you sent it.
        </p>
      </Section>

      <Section title="Links">
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={prefs.cleanLinks} onChange={(e) => setPrefs({ cleanLinks: e.target.checked })} />
          Take tracking codes out of links
        </label>
        <p className="t-meta">
          Codes such as utm_source or fbclid only tell the sender that you clicked, and from which email. The page opens the same without
          them.
        </p>
      </Section>

      <Section title="Pictures that always load">
        <p className="t-meta">
          Pictures from the internet are held back, because loading them tells the sender you opened the message. From these senders they
          load by themselves (never in Junk, and never when the sender looks forged). Add one with “Always from this sender” on a message,
          or here: an address, or @domain for everyone there.
        </p>
        {images.length > 0 && (
          <ul aria-label="Pictures that always load" className="divide-y divide-line rounded-field border border-line">
            {images.map((entry) => (
              <li key={entry} className="flex items-center gap-2 px-3 py-1.5 text-sm">
                <span className="min-w-0 flex-1 truncate">{entry.startsWith("@") ? `Everyone at ${entry.slice(1)}` : entry}</span>
                <button
                  type="button"
                  className="btn-ghost p-1"
                  aria-label={`Hold back pictures from ${entry}`}
                  title="Remove"
                  onClick={() => void act(() => removeImagesAlways(sql, entry), IMAGES_SCOPE)}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <AddField
          label="Sender whose pictures always load"
          placeholder="news@example.com or @example.com"
          onAdd={(text) => act(() => addImagesAlways(sql, text), IMAGES_SCOPE)}
        />
      </Section>
    </div>
  );
}
