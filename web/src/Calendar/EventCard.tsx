/** The card of one occurrence: when and where it is, its notes, and what can be done with it by where it comes from. */
import { useEffect, useState } from "react";
import { format, isSameDay } from "date-fns";
import { deviceCalendar } from "../lib/calendar/deviceCalendar";
import type { CalendarOccurrence } from "../lib/calendar/recurrence";
import { findJoinLink, occurrenceDetails, type EventDetails } from "../lib/calendar/details";
import { appController } from "../lib/controller/accessor";
import { errorText } from "../lib/errors/errorText";
import { Modal, useToast } from "../lib/ui";
import { useEventEditor } from "./EventEditor";
import { ANSWER_LABELS, answerOf, attendeeOrder, htmlToText, linkify, peopleLine, type ListedPerson } from "./cardText";
import { timeFormat, useCalendarPrefs, type CalendarPrefs } from "./prefs";

/** The "When" line of an occurrence. */
export function whenText(o: Pick<CalendarOccurrence, "starts_at" | "ends_at" | "all_day">, prefs: CalendarPrefs): string {
  if (o.all_day) {
    const first = new Date(o.starts_at.slice(0, 10) + "T00:00");
    const endDay = new Date(o.ends_at.slice(0, 10) + "T00:00");
    endDay.setDate(endDay.getDate() - 1);
    if (endDay <= first) return `${format(first, "EEEE d MMMM")} · all day`;
    return `${format(first, "d MMM")} – ${format(endDay, "d MMM")} · all day`;
  }
  const t = timeFormat(prefs);
  const s = new Date(o.starts_at);
  const e = new Date(o.ends_at);
  if (!(e > s)) return `${format(s, "EEEE d MMMM")} · ${format(s, t)}`;
  if (isSameDay(s, e)) return `${format(s, "EEEE d MMMM")} · ${format(s, t)}–${format(e, t)}`;
  return `${format(s, "d MMM")} ${format(s, t)} – ${format(e, "d MMM")} ${format(e, t)}`;
}

function hostOf(link: string): string {
  try {
    return new URL(link).host;
  } catch {
    return link;
  }
}

/** Opens a meeting link in the user's browser. */
async function openLink(url: string): Promise<void> {
  if (!/^https?:\/\//i.test(url)) return;
  await appController()
    .openUrl(url)
    .catch(() => {});
}

const SHOWN_PEOPLE = 6;

function Person({ person }: { person: ListedPerson }) {
  const answer = answerOf(person);
  const optional = person.role === "OPT-PARTICIPANT";
  return (
    <li className="flex items-center gap-2">
      <span aria-hidden className={answer === "ACCEPTED" ? "text-green-600" : answer === "DECLINED" ? "text-red-600" : answer === "TENTATIVE" ? "text-amber-600" : "text-muted"}>
        {answer === "ACCEPTED" ? "✓" : answer === "DECLINED" ? "✕" : answer === "TENTATIVE" ? "?" : answer === "DELEGATED" ? "→" : "○"}
      </span>
      <span className="min-w-0 flex-1 truncate">
        {person.name || person.email}
        {person.organiser ? " (organiser)" : ""}
        {optional ? " (optional)" : ""}
      </span>
      <span className="shrink-0 text-xs text-muted">{ANSWER_LABELS[answer]}</span>
    </li>
  );
}

/** Text with its links clickable; links open in the user's browser. */
function Linked({ text }: { text: string }) {
  return (
    <>
      {linkify(text).map((piece, i) =>
        "href" in piece ? (
          <a key={i} href={piece.href} target="_blank" rel="noreferrer noopener" className="text-brand-700 underline dark:text-brand-300" onClick={(e) => openPiece(e, piece.href)}>
            {piece.text}
          </a>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
    </>
  );
}

function openPiece(e: React.MouseEvent, href: string) {
  e.preventDefault();
  void appController()
    .openUrl(href)
    .catch(() => {});
}

export function EventCard({ occurrence: o, onClose, me = null }: { occurrence: CalendarOccurrence; anchor?: DOMRect; onClose: () => void; me?: string | null }) {
  const { prefs } = useCalendarPrefs();
  const editor = useEventEditor();
  const toast = useToast();
  const [confirm, setConfirm] = useState(false);
  const [allPeople, setAllPeople] = useState(false);
  const [details, setDetails] = useState<EventDetails | null>(null);
  const own = o.device && o.device.sourceId == null;
  useEffect(() => {
    if (!o.device) return;
    let live = true;
    occurrenceDetails(o.device)
      .then((d) => {
        if (live) setDetails(d);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [o.device]);
  const notes = details?.description ? htmlToText(details.description) : null;
  const people = details && (details.organizer || details.attendees?.length) ? attendeeOrder(details.organizer, details.attendees ?? []) : [];
  const mine = me ? me.toLowerCase() : null;
  const organised = !!mine && details?.organizer?.email?.toLowerCase() === mine;
  const myself = mine ? details?.attendees?.find((a) => a.email?.toLowerCase() === mine) : undefined;
  const join = details?.join ?? findJoinLink(o.location, details?.url, notes);
  const showLocation = o.location && !(join && (o.location === join || join.includes(o.location) || findJoinLink(o.location) === join));

  const remove = async () => {
    if (!confirm) {
      setConfirm(true);
      return;
    }
    try {
      await deviceCalendar().deleteEvent(o.device!.uid);
      toast(`${o.summary || "Event"} deleted`, "ok");
      onClose();
    } catch (err) {
      toast(errorText(err), "err");
    }
  };

  return (
    <Modal
      open
      onClose={onClose}
      width="max-w-[360px]"
      title={
        <span className="flex items-center gap-2">
          <span aria-hidden className="h-3 w-3 shrink-0 rounded-sm" style={{ background: o.colour }} />
          <span className="min-w-0 break-words">{o.summary}</span>
        </span>
      }
      description={details?.calendar ?? (own ? "On this device" : undefined)}
      footer={
        own ? (
          <div className="flex w-full flex-col gap-2">
            <p className="text-xs text-muted">Your event, kept on this device.</p>
            <div className="flex gap-2">
              <button
                type="button"
                className="btn-outline"
                onClick={() => {
                  onClose();
                  editor.edit(o.device!.uid);
                }}
              >
                Edit
              </button>
              <button type="button" className="btn-danger ml-auto" onClick={() => void remove()}>
                {confirm ? "Delete it" : "Delete"}
              </button>
            </div>
          </div>
        ) : (
          <p className="text-xs text-muted">From a calendar you added. Change it there; this device shows it.</p>
        )
      }
    >
      <dl className="flex flex-col gap-3 text-sm">
        <div>
          <dt className="text-xs font-medium text-muted">When</dt>
          <dd>{whenText(o, prefs)}</dd>
        </div>
        {details?.status === "TENTATIVE" && <p className="text-xs text-muted">Not confirmed yet</p>}
        {join && (
          <div>
            <dt className="text-xs font-medium text-muted">Video call</dt>
            <dd className="flex items-center gap-2">
              <span className="min-w-0 truncate">{hostOf(join)}</span>
              <button type="button" className="btn-primary ml-auto" onClick={() => void openLink(join)}>
                Join
              </button>
            </dd>
          </div>
        )}
        {showLocation && (
          <div>
            <dt className="text-xs font-medium text-muted">Where</dt>
            <dd className="break-words">{/^https?:\/\//i.test(o.location!) ? <Linked text={o.location!} /> : o.location}</dd>
          </div>
        )}
        {people.length > 0 && (
          <div>
            <dt className="text-xs font-medium text-muted">People</dt>
            <dd className="flex flex-col gap-1">
              {people.length > 1 && <p className="text-xs text-muted">{peopleLine(people)}</p>}
              <ul aria-label="People" className="flex flex-col gap-0.5">
                {(allPeople ? people : people.slice(0, SHOWN_PEOPLE)).map((person, i) => (
                  <Person key={`${person.email ?? person.name}-${i}`} person={person} />
                ))}
              </ul>
              {people.length > SHOWN_PEOPLE && (
                <button type="button" className="btn-ghost self-start px-1 text-xs" onClick={() => setAllPeople(!allPeople)}>
                  {allPeople ? "Show fewer" : `Show all ${people.length}`}
                </button>
              )}
            </dd>
          </div>
        )}
        {(organised || myself) && (
          <div>
            <dt className="text-xs font-medium text-muted">Your answer</dt>
            <dd>{organised ? "You organised it" : ANSWER_LABELS[answerOf(myself!)]}</dd>
          </div>
        )}
        {notes && (
          <div>
            <dt className="text-xs font-medium text-muted">Notes</dt>
            <dd className="whitespace-pre-wrap break-words">
              <Linked text={notes} />
            </dd>
          </div>
        )}
      </dl>
    </Modal>
  );
}
