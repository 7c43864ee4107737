/**
 * The card of a message's invitation: the meeting, whether the calendar on
 * this computer holds it (with Add, Update or Remove), and the answer to the
 * organiser. Changes to an event already in the calendar are offered only
 * when the message comes from its organiser.
 */
import { useEffect, useState } from "react";
import { CalendarCheck } from "lucide-react";
import type { MailAccount } from "../../lib/accounts/account";
import { LOCAL_ID } from "../../lib/accounts/account";
import { deviceCalendar } from "../../lib/calendar/deviceCalendar";
import { localTimeZone } from "../../lib/format/timeZone";
import type { InviteInfo } from "../../lib/format/icalendar";
import { applyInvite, inviteCalendarState, inviteChangeRefused, inviteEventId, type InviteState } from "../../lib/calendar/inviteEvents";
import { ANSWER_WORDS, inviteReply, readRsvp, writeRsvp, type InviteAnswer } from "../../lib/calendar/inviteReply";
import { appController } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { errorText } from "../../lib/errors/errorText";
import { useToast } from "../../lib/ui";
import type { BannerContext } from "../ReaderBanners";

const VERBS: Record<InviteAnswer, string> = { ACCEPTED: "accepted", TENTATIVE: "tentatively accepted", DECLINED: "declined" };
const BUTTONS: [InviteAnswer, string][] = [
  ["ACCEPTED", "Accept"],
  ["TENTATIVE", "Maybe"],
  ["DECLINED", "Decline"],
];

/** Whether a stored value is an invitation summary. */
function asInvite(value: unknown): InviteInfo | null {
  const v = value as Partial<InviteInfo> | null;
  return v && typeof v === "object" && typeof v.uid === "string" && typeof v.starts_at === "string" ? (v as InviteInfo) : null;
}

/** The card's time line. */
export function inviteTimeText(info: Pick<InviteInfo, "starts_at" | "ends_at" | "all_day">): string {
  const start = new Date(info.starts_at);
  if (Number.isNaN(start.getTime())) return "No time given";
  if (info.all_day) return new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeZone: "UTC" }).format(start);
  const text = new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "short" }).format(start);
  const end = info.ends_at ? new Date(info.ends_at) : null;
  return end && !Number.isNaN(end.getTime()) ? `${text} – ${new Intl.DateTimeFormat(undefined, { timeStyle: "short" }).format(end)}` : text;
}

interface Facts {
  state: InviteState;
  refused: string | null;
  answer: InviteAnswer | null;
  accounts: MailAccount[];
}

export function InvitationCard({ context }: { context: BannerContext }) {
  const info = asInvite(context.row.invite);
  if (!info) return null;
  return <Card context={context} info={info} />;
}

function Card({ context, info }: { context: BannerContext; info: InviteInfo }) {
  const { row, account, invitationText: text } = context;
  const toast = useToast();
  const [facts, setFacts] = useState<Facts | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);
  const zone = localTimeZone();
  const cancel = (info.method ?? "").toUpperCase() === "CANCEL";

  useEffect(() => {
    let live = true;
    const store = deviceCalendar();
    void Promise.all([
      inviteCalendarState(store, info, zone),
      inviteChangeRefused(store, info, row.from_addr),
      readRsvp(appController().store.sql, info.uid),
      appController().store.accounts<MailAccount>(),
    ])
      .then(([state, refused, answer, accounts]) => live && setFacts({ state, refused, answer, accounts }))
      .catch(() => live && setFacts(null));
    const off = store.subscribe(() => setVersion((v) => v + 1));
    return () => {
      live = false;
      off();
    };
  }, [info, zone, row.from_addr, row.id, version]);

  if (!facts) return null;
  const mine = account ? [account, ...facts.accounts.filter((a) => a.id !== account.id)] : [];
  const canSend = !!account && account.id !== LOCAL_ID && account.kind !== "local" && account.smtp != null;
  const probe = text && !cancel && canSend ? inviteReply(text, mine, "ACCEPTED") : null;
  const answering = probe?.named === true;
  const organizer = info.organizer_name || info.organizer_email || "the organiser";

  const calendarAction = async () => {
    setBusy(true);
    try {
      const result = await applyInvite(deviceCalendar(), info, zone, row.from_addr);
      if (result === "removed") toast("Removed from your calendar");
      else if (result === "added") toast("Added to your calendar");
      setVersion((v) => v + 1);
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const answer = async (choice: InviteAnswer) => {
    if (!text || !account) return;
    const reply = inviteReply(text, mine, choice);
    if (!reply) return;
    setBusy(true);
    const app = appController();
    try {
      const word = ANSWER_WORDS[choice];
      const queued = await app.engine.queue(
        account.id,
        {
        to: [{ name: reply.organizer.name, address: reply.organizer.address }],
        subject: `${word}: ${reply.summary || info.summary || "Meeting"}`,
        text: `${account.name || account.address} has ${VERBS[choice]} this invitation.`,
        inReplyTo: row.message_id,
        references: row.refs,
        calendar: { method: "REPLY", ics: reply.ics },
        },
        null,
      );
      await writeRsvp(app.store.sql, info.uid, choice);
      const store = deviceCalendar();
      if (choice === "DECLINED") {
        if (facts.state !== "absent") await store.deleteEvent(inviteEventId(info));
      } else if (facts.state !== "added" && !facts.refused) {
        await applyInvite(store, info, zone, row.from_addr);
      }
      app.changed(scope.outbox(account.id));
      await app.engine.flushOutbox(account.id).catch(() => undefined);
      // Flushes run one after another, so once this one is done the answer has gone out or is still waiting.
      const waiting = (await app.engine.outbox(account.id)).some((item) => item.id === queued);
      app.changed(scope.outbox(account.id), scope.account(account.id));
      toast(!waiting ? `${word} — ${reply.organizer.name || reply.organizer.address} has been told` : "Your answer is in the Outbox; it goes when you are back online");
      setVersion((v) => v + 1);
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  const inCalendar = facts.state !== "absent";
  let action: React.ReactNode;
  if (facts.refused && (cancel ? inCalendar : facts.state === "outdated")) {
    action = <p className="text-xs text-muted">This change is not from the organiser, {facts.refused}.</p>;
  } else if (cancel) {
    action = inCalendar ? (
      <button type="button" className="btn-outline" disabled={busy} onClick={() => void calendarAction()}>
        Remove from calendar
      </button>
    ) : null;
  } else if (facts.state === "added") {
    action = (
      <span className="inline-flex items-center gap-1 text-xs text-muted">
        <CalendarCheck size={14} aria-hidden />
        In your calendar
      </span>
    );
  } else {
    action = (
      <button type="button" className="btn-primary" disabled={busy || !info.starts_at} onClick={() => void calendarAction()}>
        {facts.state === "outdated" ? "Update in calendar" : "Add to calendar"}
      </button>
    );
  }

  return (
    <section aria-label="Invitation" className="flex flex-col gap-2 rounded-md border border-line bg-surface-sunken p-3 text-sm">
      <div className="flex flex-wrap items-start gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="break-words font-medium">
            {cancel ? "Cancelled: " : ""}
            {info.summary || "Meeting"}
          </h3>
          <p className="text-muted">{inviteTimeText(info)}</p>
          {info.location && <p className="break-words text-muted">{info.location}</p>}
          {info.rrule && <p className="text-xs text-muted">Repeats</p>}
        </div>
        <div className="shrink-0">{action}</div>
      </div>
      {answering && (
        <div className="flex flex-wrap items-center gap-2">
          <span className="min-w-0 flex-1">{facts.answer ? `You answered: ${ANSWER_WORDS[facts.answer]}.` : `Going? ${organizer} will be told.`}</span>
          <div role="group" aria-label="Your answer" className="flex gap-1">
            {BUTTONS.map(([value, label]) => (
              <button key={value} type="button" className={facts.answer === value ? "btn-primary" : "btn-outline"} aria-pressed={facts.answer === value} disabled={busy} onClick={() => void answer(value)}>
                {label}
              </button>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}
