import { describe, expect, it } from "vitest";
import {
  attachable,
  attachSizeText,
  emlFileName,
  senderName,
  shortenText,
  stripQuoted,
  taskCommentText,
  taskDescriptionText,
  taskTitleFromSubject,
} from "./emailToTask";
import { findMeetingLinks, meetingEvent } from "./emailToTaskMeeting";
import { normaliseAddEventLink } from "../calendar/addEventLink";

describe("task title from a subject", () => {
  it.each([
    ["RE: Fwd: [EXTERNAL] Budget", "Budget"],
    ["Re[2]: Budget", "Budget"],
    ["AW: WG: Angebot", "Angebot"],
    ["ΑΠ: Σχετ: Προσφορά", "Προσφορά"],
    ["  Re:   lots   of\tspace  ", "lots of space"],
    ["Re: Fwd: Re: Fw: Re: Fwd: Re: Fw: Re: Fwd: Re: Fw: x", "Re: Fw: x"],
    ["Rerun the tests", "Rerun the tests"],
    ["Invoice: March", "Invoice: March"],
  ])("%j gives %j", (subject, title) => {
    expect(taskTitleFromSubject(subject, "Ann")).toBe(title);
  });

  it("names the sender when nothing is left, and keeps at most 200 characters", () => {
    expect(taskTitleFromSubject("Re: ", "Ann Lee")).toBe("Email from Ann Lee");
    expect(taskTitleFromSubject(null, "")).toBe("Email from someone");
    const long = taskTitleFromSubject("x".repeat(300));
    expect(long).toHaveLength(200);
    expect(long.endsWith("x…")).toBe(true);
  });
});

describe("sender name", () => {
  it.each([
    ['"Ann Lee" <ann@example.org>', "Ann Lee"],
    ["Ann Lee <ann@example.org>", "Ann Lee"],
    ['"" <ann@example.org>', "ann@example.org"],
    ["  ann@example.org ", "ann@example.org"],
    ["<ann@example.org>", "ann@example.org"],
  ])("%j gives %j", (author, name) => expect(senderName(author)).toBe(name));
});

describe("the new part of a reply", () => {
  it.each([
    ["Sounds good.\n\nOn Mon, 3 Mar 2025, Bob <b@x.org> wrote:\n> earlier", "Sounds good."],
    ["Ja.\nAm 3. März 2025 um 10:00 schrieb Bob:\n> alt", "Ja."],
    ["Oui.\nLe lun. 3 mars 2025, Bob a écrit :\n> vieux", "Oui."],
    ["Ναι.\nΣτις Δευ 3 Μαρ 2025, ο Bob έγραψε:\n> παλιό", "Ναι."],
    ["See below.\n-----Original Message-----\nFrom: Bob", "See below."],
    ["FYI\n---------- Forwarded message ---------\nFrom: Bob", "FYI"],
    ["Top\n__________\nold", "Top"],
    ["Top\nFrom: Bob <b@x.org>\nSent: Monday\nold", "Top"],
    // A "From:" line without a sent or date line after it is text of the message.
    ["Top\nFrom: the team\nwe thank you", "Top\nFrom: the team\nwe thank you"],
    // The first line is never a separator.
    ["On Mon, Bob wrote:\nreply text", "On Mon, Bob wrote:\nreply text"],
    // Quoted lines at the end go; a reply that is all quote stays whole.
    ["Fine\n\n> old\n> older\n", "Fine"],
    ["> only\n> quoted", "> only\n> quoted"],
  ])("%j", (text, expected) => expect(stripQuoted(text)).toBe(expected));
});

describe("shortening", () => {
  it("cuts a long body at the last break after 60 % and adds the note", () => {
    const words = Array.from({ length: 2000 }, (_, i) => `w${String(i).padStart(3, "0")}`).join(" ");
    const out = shortenText(words, 6000);
    const [kept, note] = out.split("\n\n");
    expect(note).toBe("… (shortened; the whole email is attached)");
    expect(kept!.length).toBeLessThanOrEqual(6000);
    expect(kept!.length).toBeGreaterThan(3600);
    expect(words.startsWith(kept! + " ")).toBe(true);
  });

  it("cuts at the limit when no break lies late enough, and leaves short text alone", () => {
    const text = "a ".repeat(100) + "b".repeat(9000);
    expect(shortenText(text, 6000).split("\n\n")[0]).toHaveLength(6000);
    expect(shortenText("short", 6000)).toBe("short");
  });
});

describe("description and comment", () => {
  const facts = {
    subject: "Plan",
    author: "Ann Lee <ann@example.org>",
    date: Date.UTC(2025, 2, 3, 9, 5),
    text: "Please do it.\nOn Mon, Bob wrote:\n> x",
  };

  it("writes the header lines, then the new text", () => {
    const text = taskDescriptionText(facts, "en-GB");
    expect(text).toMatch(/^From: Ann Lee <ann@example\.org>\nDate: 3 Mar 2025, \d\d:\d\d\nSubject: Plan\n\nPlease do it\.$/);
    expect(taskCommentText(facts, "en-GB")).toMatch(/^Email from Ann Lee, 3 Mar 2025, \d\d:\d\d: Plan\n\nPlease do it\.$/);
  });

  it("leaves out an unreadable date and an empty text, and names a missing subject", () => {
    const bare = { ...facts, subject: "", date: "not a date", text: "  " };
    expect(taskDescriptionText(bare)).toBe("From: Ann Lee <ann@example.org>\nSubject: (no subject)");
    expect(taskCommentText(bare)).toBe("Email from Ann Lee: (no subject)");
  });

  it("keeps a comment within 2000 characters of text", () => {
    const out = taskCommentText({ ...facts, text: "word ".repeat(1000) });
    expect(out.split("\n\n")[1]!.length).toBeLessThanOrEqual(2000);
  });
});

describe("file names and sizes", () => {
  it.each([
    ["Q3/plan: draft?", "Q3 plan draft.eml"],
    ["", "email.eml"],
    ["///", "email.eml"],
    ["tab\there\u0001", "tab here.eml"],
    ["x".repeat(79) + " y", "x".repeat(79) + ".eml"],
  ])("%j is attached as %j", (subject, name) => expect(emlFileName(subject)).toBe(name));

  it.each([
    [1, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [26_214_400, "25.0 MB"],
  ])("%d bytes read %j", (bytes, text) => expect(attachSizeText(bytes)).toBe(text));

  it("allows 25 MB exactly and not a byte more", () => {
    expect(attachable(26_214_400)).toBe(true);
    expect(attachable(26_214_401)).toBe(false);
  });
});

describe("meeting links", () => {
  it.each([
    ["https://us02web.zoom.us/j/123456?pwd=x", "Zoom"],
    ["https://zoom.us/my/ann", "Zoom"],
    ["https://teams.microsoft.com/l/meetup-join/19%3ameeting", "Microsoft Teams"],
    ["https://teams.live.com/meet/9876", "Microsoft Teams"],
    ["https://meet.google.com/abc-defg-hij", "Google Meet"],
    ["https://acme.webex.com/meet/ann", "Webex"],
    ["https://acme.webex.com/acme/j.php?MTID=1", "Webex"],
    ["https://global.gotomeeting.com/join/123456789", "GoTo Meeting"],
    ["https://meet.goto.com/123456789", "GoTo Meeting"],
    ["https://meet.jit.si/OurRoom", "Jitsi"],
    ["https://whereby.com/our-room", "Whereby"],
  ])("%s is a %s meeting", (url, service) => {
    expect(findMeetingLinks(`Join: ${url}.`)).toEqual([{ service, url: new URL(url).href }]);
  });

  it.each([
    ["a look-alike host", "https://zoom.us.example.net/j/1"],
    ["a host that only ends in the name", "https://evilzoom.us/j/1"],
    ["the name in the path", "https://example.net/zoom.us/j/1"],
    ["the name in the user part", "https://zoom.us@example.net/j/1"],
    ["a plain-web address", "http://zoom.us/j/1"],
    ["a Zoom page that is no meeting", "https://zoom.us/pricing"],
    ["a Meet address without a code", "https://meet.google.com/landing"],
    ["Webex's own site", "https://webex.com/meet/x"],
    ["the Jitsi start page", "https://meet.jit.si/"],
  ])("%s is no meeting", (_, url) => expect(findMeetingLinks(`see ${url} now`)).toEqual([]));

  it("unwraps Safe Links to an https target and drops any other target", () => {
    const wrap = (target: string, host = "eur01.safelinks.protection.outlook.com") =>
      `https://${host}/?url=${encodeURIComponent(target)}&amp;data=1`;
    expect(findMeetingLinks(wrap("https://zoom.us/j/42"))).toEqual([{ service: "Zoom", url: "https://zoom.us/j/42" }]);
    expect(findMeetingLinks(wrap("http://zoom.us/j/42"))).toEqual([]);
    expect(findMeetingLinks(wrap("javascript:alert(1)//zoom.us/j/1"))).toEqual([]);
    // A host that merely contains the wrapper's name is no wrapper, and no meeting.
    expect(findMeetingLinks(wrap("https://zoom.us/j/42", "safelinks.protection.outlook.com.example.net"))).toEqual([]);
  });

  it("finds a link after letters whose lower case is longer", () => {
    expect(findMeetingLinks("İİİ HTTPS://zoom.us/j/9 x")).toEqual([{ service: "Zoom", url: "https://zoom.us/j/9" }]);
  });

  it("lists a link once, ignoring its query, letter case and what follows it", () => {
    const text =
      'Call <https://Zoom.us/j/77?pwd=a>, again "https://zoom.us/j/77" and (https://zoom.us/j/77).' +
      " Also https://meet.jit.si/Room!?";
    expect(findMeetingLinks(text)).toEqual([
      { service: "Zoom", url: "https://zoom.us/j/77?pwd=a" },
      { service: "Jitsi", url: "https://meet.jit.si/Room" },
    ]);
  });

  // Run within the test's time-out: a walk that goes back over the text for each link or line never ends in time.
  it("reads a 4 MiB body with 10,000 links, and lines built against the separator checks", () => {
    const piece = "x".repeat(400) + " https://zoom.us/j/1 https://example.com/" + "a".repeat(10) + "\n";
    const body = piece.repeat(Math.ceil((4 * 1024 * 1024) / piece.length)) + "https://meet.jit.si/Last";
    expect(findMeetingLinks(body).map((l) => l.service)).toEqual(["Zoom", "Jitsi"]);
    const hostile = ["top", "-".repeat(1 << 20) + "a--", "on " + " ".repeat(1 << 20), "from:" + ":".repeat(1 << 20), "https://".repeat(1 << 17)].join("\n");
    expect(stripQuoted(hostile + "\nOn Mon, Bob wrote:\nold")).toBe(hostile);
    expect(taskDescriptionText({ subject: "s", author: "a", date: null, text: body }).length).toBeLessThan(6200);
    expect(findMeetingLinks(hostile)).toEqual([]);
  });
});

describe("the event of an added meeting", () => {
  const ids = { id: "e1", tz: "Europe/Athens", updated: "2025-01-01T00:00:00Z" };
  const at = (h: number, m: number) => new Date(2025, 5, 10, h, m);
  const payload = normaliseAddEventLink({ title: "Sync", allDay: false, location: "https://zoom.us/j/1" });

  it.each([
    [at(9, 40), "2025-06-10T10:00", "2025-06-10T11:00"],
    [at(22, 10), "2025-06-10T23:00", "2025-06-11T00:00"],
    [at(23, 30), "2025-06-11T00:00", "2025-06-11T01:00"],
  ])("added at %s runs from %s to %s", (now, start, end) => {
    const event = meetingEvent(payload, ids, now);
    expect([event.start, event.end]).toEqual([start, end]);
    expect(event.reminder).toBe(15);
    expect(event.location).toBe("https://zoom.us/j/1");
  });

  it("keeps a given end, and gives a start without one an hour, the next day from 23:00", () => {
    const timed = (start: string, end?: string) => meetingEvent(normaliseAddEventLink({ title: "x", start, end }), ids);
    expect(timed("2025-06-10T09:00", "2025-06-10T09:30").end).toBe("2025-06-10T09:30");
    expect(timed("2025-06-10T23:00").end).toBe("2025-06-11T00:00");
    expect(timed("2025-12-31T23:15").end).toBe("2026-01-01T00:15");
    const allDay = meetingEvent(normaliseAddEventLink({ title: "x", allDay: true, start: "2025-06-10" }), ids);
    expect([allDay.end, allDay.reminder]).toEqual(["2025-06-11", null]);
  });
});
