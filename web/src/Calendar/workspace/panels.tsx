/**
 * The four panels of the service's calendar features: app passwords for
 * calendar apps, the private subscription link, calendars brought in on the
 * server, and deadlines pushed to other CalDAV servers.
 */
import { useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Copy, X } from "lucide-react";
import { errorText } from "../../lib/errors/errorText";
import { relativeTime, useToast } from "../../lib/ui";
import {
  addCalendarSubscription,
  caldavPushNow,
  caldavTargets,
  calendarFeedUrl,
  calendarSubscriptions,
  connectCaldav,
  createDavPassword,
  davAddress,
  davPasswords,
  myCalendarFeed,
  removeCalendarSubscription,
  removeCaldavTarget,
  resetCalendarFeed,
  revokeDavPassword,
} from "../../lib/workspace/calendar";

const text = (v: unknown) => (typeof v === "string" ? v : v == null ? "" : String(v));
const failure = (e: unknown, fallback: string) => {
  const t = errorText(e);
  return t && t !== "undefined" ? t : fallback;
};

function useCopy() {
  const toast = useToast();
  return async (value: string, notice: string) => {
    try {
      await navigator.clipboard.writeText(value);
      toast(notice);
    } catch {
      toast("Could not copy", "err");
    }
  };
}

function CopyField({ label, value, notice }: { label: string; value: string; notice?: string }) {
  const copy = useCopy();
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-muted">{label}</span>
      <div className="flex gap-1">
        <input className="input min-w-0 flex-1 font-mono text-xs" readOnly aria-label={label} value={value} />
        <button type="button" className="btn-ghost" aria-label={`Copy ${label.toLowerCase()}`} title="Copy" onClick={() => void copy(value, notice ?? `${label} copied`)}>
          <Copy size={15} aria-hidden />
        </button>
      </div>
    </div>
  );
}

function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="btn-ghost shrink-0 p-1" aria-label={label} title={label} onClick={onClick}>
      <X size={14} aria-hidden />
    </button>
  );
}

function Rows({ children, empty }: { children: ReactNode[]; empty: string }) {
  return children.length ? <ul className="flex flex-col gap-1">{children}</ul> : <p className="text-muted">{empty}</p>;
}

export function DavPasswordsPanel({ email }: { email: string }) {
  const toast = useToast();
  const copy = useCopy();
  const queries = useQueryClient();
  const passwords = useQuery({ queryKey: ["ws", "dav", "passwords"], queryFn: davPasswords });
  const [label, setLabel] = useState("");
  const [made, setMade] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const make = async () => {
    setBusy(true);
    try {
      setMade(await createDavPassword(label.trim() || "Thunderbird"));
      setLabel("");
      await queries.invalidateQueries({ queryKey: ["ws", "dav", "passwords"] });
    } catch (e) {
      toast(failure(e, "Could not make a password"), "err");
    } finally {
      setBusy(false);
    }
  };
  const revoke = async (id: string, name: string) => {
    try {
      await revokeDavPassword(id);
      toast(`${name} can no longer sign in`);
      await queries.invalidateQueries({ queryKey: ["ws", "dav", "passwords"] });
    } catch (e) {
      toast(failure(e, "Could not remove that password"), "err");
    }
  };
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p>
        Sign in to Varnoke from Thunderbird (Mac and Windows), Apple Calendar or a phone, and work on your calendar there: <b>Varnoke deadlines</b> (drag one to change the task's due date),{" "}
        <b>Varnoke leave</b> (read-only) and <b>My events</b> (add, change and delete your own events, which show here too).
      </p>
      <div className="grid gap-2 sm:grid-cols-2">
        <CopyField label="Server address" value={davAddress()} />
        <CopyField label="Username" value={email} />
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-xs font-medium text-muted">Password</span>
        {made ? (
          <div className="flex flex-col gap-2 rounded-md border border-line p-2">
            <div className="flex gap-1">
              <input className="input min-w-0 flex-1 font-mono" readOnly aria-label="App password" value={made} />
              <button type="button" className="btn-ghost" aria-label="Copy the app password" onClick={() => void copy(made, "Password copied")}>
                <Copy size={15} aria-hidden />
              </button>
            </div>
            <p className="text-xs">Copy it now — Varnoke keeps only a fingerprint of it and cannot show it again.</p>
            <button type="button" className="btn-outline self-start" onClick={() => setMade(null)}>
              Done
            </button>
          </div>
        ) : (
          <form
            className="flex flex-wrap gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              if (!busy) void make();
            }}
          >
            <input className="input min-w-0 flex-1" aria-label="Password name" placeholder="Name it, e.g. Thunderbird on my laptop" maxLength={80} value={label} onChange={(e) => setLabel(e.target.value)} />
            <button type="submit" className="btn-primary" disabled={busy}>
              Make an app password
            </button>
          </form>
        )}
      </div>
      <ol className="list-decimal pl-5 text-xs text-muted">
        <li>In Thunderbird: Calendar, New Calendar… → On the Network.</li>
        <li>Your e-mail as the user name and the server address as the location; Find Calendars.</li>
        <li>The app password, with Use Password Manager ticked.</li>
        <li>Tick the three calendars and Subscribe.</li>
      </ol>
      <p className="text-xs text-muted">Apple Calendar: Other CalDAV Account, Manual, and the same three details. Invitations still arrive by e-mail.</p>
      <section aria-label="Apps signed in" className="flex flex-col gap-1">
        <h4 className="font-medium">Apps signed in</h4>
        <Rows empty="No app has a password yet.">
          {(passwords.data ?? []).map((p) => (
            <li key={p.id} className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate">
                {p.label}
                <span className="text-muted">
                  {" "}
                  · made {relativeTime(p.created_at)}
                  {p.last_used_at ? ` · last used ${relativeTime(p.last_used_at)}` : " · not used yet"}
                </span>
              </span>
              <RemoveButton label="Remove this password: the app using it is signed out" onClick={() => void revoke(p.id, p.label)} />
            </li>
          ))}
        </Rows>
      </section>
    </div>
  );
}

export function FeedLinkPanel() {
  const toast = useToast();
  const queries = useQueryClient();
  const feed = useQuery({ queryKey: ["ws", "feed"], queryFn: myCalendarFeed });
  const reset = async () => {
    try {
      await resetCalendarFeed();
      await queries.invalidateQueries({ queryKey: ["ws", "feed"] });
      toast("New link made. Anything subscribed to the old one has stopped.");
    } catch (e) {
      toast(failure(e, "Could not reset the link"), "err");
    }
  };
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p>
        A private link to your deadlines and leave. Anyone who has it can read them without signing in, so treat it like a password. Calendar apps refresh it on their own schedule — usually every few
        hours, not immediately.
      </p>
      {feed.data ? (
        <CopyField label="Subscription link" value={calendarFeedUrl(feed.data)} notice="Link copied — anyone who has it can read these deadlines" />
      ) : feed.isError ? (
        <p role="alert" className="text-red-700 dark:text-red-400">
          {failure(feed.error, "Could not read the link")}
        </p>
      ) : null}
      <button type="button" className="btn-outline self-start" onClick={() => void reset()}>
        Reset the link
      </button>
    </div>
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export function ServerSubscriptionsPanel({ onEventsChanged }: { onEventsChanged: () => void }) {
  const toast = useToast();
  const queries = useQueryClient();
  const subs = useQuery({ queryKey: ["ws", "subscriptions"], queryFn: calendarSubscriptions });
  const [address, setAddress] = useState("");
  const [busy, setBusy] = useState(false);
  const reload = async () => {
    await queries.invalidateQueries({ queryKey: ["ws", "subscriptions"] });
    onEventsChanged();
  };
  const add = async () => {
    setBusy(true);
    try {
      await addCalendarSubscription(address.trim());
      setAddress("");
      await reload();
      toast("Added. The first events appear within about fifteen minutes.");
    } catch (e) {
      toast(failure(e, "That address was refused"), "err");
    } finally {
      setBusy(false);
    }
  };
  const remove = async (id: string, name: string) => {
    try {
      await removeCalendarSubscription(id);
      await reload();
      toast(`${name} removed, and its events with it`);
    } catch (e) {
      toast(failure(e, "Could not remove it"), "err");
    }
  };
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p>
        Paste the iCal address of a calendar and its events appear here beside your deadlines. Read-only — Varnoke never writes to it. Varnoke's server fetches the address every fifteen minutes, so it
        leaves this browser.
      </p>
      <form
        className="flex flex-wrap gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && address.trim()) void add();
        }}
      >
        <input
          className="input min-w-0 flex-1"
          aria-label="Calendar address"
          placeholder="https://calendar.google.com/calendar/ical/…/basic.ics"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
        />
        <button type="submit" className="btn-primary" disabled={busy || !address.trim()}>
          Add
        </button>
      </form>
      <Rows empty="Nothing brought in yet.">
        {(subs.data ?? []).map((s) => {
          const name = text(s.name) || hostOf(text(s.url));
          const state = s.last_error
            ? `· ${text(s.last_error)}`
            : s.last_polled_at
              ? `· ${text(s.events)} events, checked ${relativeTime(text(s.last_polled_at))}`
              : "· not checked yet";
          return (
            <li key={text(s.id)} className="flex items-center gap-2">
              <span aria-hidden className="h-3 w-3 shrink-0 rounded-sm" style={{ background: text(s.colour) || "#6366f1" }} />
              <span className="min-w-0 flex-1 truncate">
                {name} <span className="text-muted">· {text(s.host)} {state}</span>
              </span>
              <RemoveButton label="Stop bringing this one in" onClick={() => void remove(text(s.id), name)} />
            </li>
          );
        })}
      </Rows>
    </div>
  );
}

export function CaldavPushPanel() {
  const toast = useToast();
  const queries = useQueryClient();
  const targets = useQuery({ queryKey: ["ws", "caldav"], queryFn: caldavTargets });
  const [entered, setEntered] = useState("");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const reload = () => queries.invalidateQueries({ queryKey: ["ws", "caldav"] });
  const connect = async () => {
    setBusy(true);
    try {
      const got = await connectCaldav(entered.trim(), username.trim(), password);
      setPassword("");
      toast(got.made ? `Connected. A calendar called ${got.calendar} was made on ${got.host}.` : `Connected. Deadlines will go into ${got.calendar} on ${got.host}.`);
      await reload();
    } catch (e) {
      toast(failure(e, "That calendar server could not be reached"), "err");
    } finally {
      setBusy(false);
    }
  };
  const remove = async (id: string, host: string) => {
    try {
      await removeCaldavTarget(id);
      toast(`${host} removed, and the password with it. The calendar is left as it is.`);
      await reload();
    } catch (e) {
      toast(failure(e, "Could not remove it"), "err");
    }
  };
  const sendNow = async () => {
    try {
      await caldavPushNow();
      toast("Sending now — the calendar updates within a minute or two.");
      setTimeout(() => void reload(), 4000);
    } catch (e) {
      toast(failure(e, "Could not start a sync"), "err");
    }
  };
  const list = targets.data ?? [];
  return (
    <div className="flex flex-col gap-3 text-sm">
      <p>
        For calendars with no sign-in button of their own (iCloud, Nextcloud, Fastmail, Roundcube), Varnoke makes a calendar called “Varnoke” there and keeps your deadlines in it. It is read-only the other
        way: changes made there do not come back.
      </p>
      <p>
        The password is kept on Varnoke's server, so sending can happen while this app is closed. Use an app-specific password, never your account password (for iCloud, make one in your Apple account
        settings under Sign-In and Security; you can revoke it there).
      </p>
      <form
        className="grid gap-2 sm:grid-cols-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && entered.trim() && username.trim() && password) void connect();
        }}
      >
        <input className="input" aria-label="Address or server address" placeholder="Address or server address" value={entered} onChange={(e) => setEntered(e.target.value)} />
        <input className="input" aria-label="username" placeholder="username" autoComplete="off" value={username} onChange={(e) => setUsername(e.target.value)} />
        <input className="input" type="password" aria-label="app password" placeholder="app password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <button type="submit" className="btn-primary self-start" disabled={busy || !entered.trim() || !username.trim() || !password}>
          Connect
        </button>
      </form>
      <Rows empty="Nothing connected yet.">
        {list.map((t) => {
          const state = t.last_error
            ? `· ${text(t.last_error)}`
            : t.last_push_at
              ? `· ${text(t.resources)} events, sent ${relativeTime(text(t.last_push_at))}`
              : "· not sent yet";
          return (
            <li key={text(t.id)} className="flex items-center gap-2">
              <span aria-hidden className="h-2 w-2 shrink-0 rounded-full" style={{ background: t.status === "error" ? "#dc2626" : "#16a34a" }} />
              <span className="min-w-0 flex-1 truncate">
                {text(t.host)}{" "}
                <span className="text-muted">
                  · {text(t.username)} {state}
                </span>
              </span>
              <RemoveButton label="Stop sending, and forget the password" onClick={() => void remove(text(t.id), text(t.host))} />
            </li>
          );
        })}
      </Rows>
      {list.length > 0 && (
        <button type="button" className="btn-outline self-start" onClick={() => void sendNow()}>
          Send now
        </button>
      )}
    </div>
  );
}
