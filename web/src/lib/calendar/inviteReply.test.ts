import { execFileSync } from "node:child_process";
import ICAL from "ical.js";
import { describe, expect, it } from "vitest";
import type { MailAccount } from "../accounts/account";
import { foldCalendarLine, inviteReply } from "./inviteReply";

function account(address: string, name = ""): MailAccount {
  return { id: address, kind: "imap", address, name, label: null, imap: null, smtp: null, pin: null, offline: "all", colour: "#000", sentCopy: true, every: 5, created: 0 };
}

const ME = account("me@example.org", 'Ann "AJ" Smith');
const NOW = new Date("2026-03-01T10:00:00Z");

function invitation(attendees: string[], opts: { method?: string; organizer?: string; extra?: string[] } = {}): string {
  return [
    "BEGIN:VCALENDAR",
    `METHOD:${opts.method ?? "REQUEST"}`,
    "BEGIN:VTIMEZONE",
    "TZID:Europe/Athens",
    "BEGIN:STANDARD",
    "DTSTART:19701025T040000",
    "TZOFFSETFROM:+0300",
    "TZOFFSETTO:+0200",
    "END:STANDARD",
    "END:VTIMEZONE",
    "BEGIN:VTIMEZONE",
    "TZID:Unused/Zone",
    "END:VTIMEZONE",
    "BEGIN:VEVENT",
    "UID:meet-7",
    "SEQUENCE:3",
    "DTSTART;TZID=Europe/Athens:20260305T100000",
    "DTEND;TZID=Europe/Athens:20260305T110000",
    "SUMMARY:Review\\, part 2",
    `ORGANIZER;CN=Boss:mailto:${opts.organizer ?? "boss@example.com"}`,
    ...attendees,
    ...(opts.extra ?? []),
    "BEGIN:VALARM",
    "ATTENDEE:mailto:alarm@example.com",
    "END:VALARM",
    "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");
}

const lines = (ics: string) => ics.replace(/\r\n /g, "").split("\r\n");

describe("inviteReply", () => {
  it("writes one REPLY with the event's own lines, the zone it uses and my attendee line rewritten", () => {
    const reply = inviteReply(
      invitation(['ATTENDEE;CN="Smith; Ann";ROLE=REQ-PARTICIPANT;RSVP=TRUE;PARTSTAT=NEEDS-ACTION:mailto:Me@Example.org ', "ATTENDEE:mailto:other@example.com"]),
      [ME],
      "ACCEPTED",
      NOW,
    )!;
    expect(reply.organizer).toEqual({ name: "Boss", address: "boss@example.com" });
    expect(reply.summary).toBe("Review, part 2");
    expect(reply.named).toBe(true);
    const l = lines(reply.ics);
    expect(reply.ics.endsWith("END:VCALENDAR\r\n")).toBe(true);
    expect(l.slice(0, 5)).toEqual(["BEGIN:VCALENDAR", "PRODID:-//Helmardtronix//Varnoke Mail//EN", "VERSION:2.0", "METHOD:REPLY", "BEGIN:VTIMEZONE"]);
    expect(l).not.toContain("TZID:Unused/Zone");
    const event = l.slice(l.indexOf("BEGIN:VEVENT"));
    expect(event).toEqual([
      "BEGIN:VEVENT",
      "UID:meet-7",
      "SEQUENCE:3",
      "DTSTAMP:20260301T100000Z",
      "DTSTART;TZID=Europe/Athens:20260305T100000",
      "DTEND;TZID=Europe/Athens:20260305T110000",
      "SUMMARY:Review\\, part 2",
      "ORGANIZER;CN=Boss:mailto:boss@example.com",
      'ATTENDEE;CN="Smith; Ann";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:Me@Example.org',
      "END:VEVENT",
      "END:VCALENDAR",
      "",
    ]);
  });

  it("names the first account when no attendee is mine", () => {
    const reply = inviteReply(invitation(["ATTENDEE:mailto:list@example.com"]), [ME, account("two@example.org")], "TENTATIVE", NOW)!;
    expect(reply.named).toBe(false);
    expect(lines(reply.ics)).toContain("ATTENDEE;CN=\"Ann 'AJ' Smith\";PARTSTAT=TENTATIVE:mailto:me@example.org");
  });

  it.each([
    ["a cancellation", invitation([], { method: "CANCEL" })],
    ["my own invitation", invitation([], { organizer: "ME@example.org" })],
    ["an invitation without organiser", invitation([]).replace(/^ORGANIZER.*\r\n/m, "")],
    ["an invitation without UID", invitation([]).replace("UID:meet-7\r\n", "")],
  ])("gives nothing for %s", (_label, text) => {
    expect(inviteReply(text, [ME], "ACCEPTED", NOW)).toBeNull();
  });

  it("is read by python3-icalendar and ical.js as a REPLY of the same event with one attendee", () => {
    const reply = inviteReply(invitation(["ATTENDEE;RSVP=TRUE:mailto:me@example.org", "ATTENDEE:mailto:x@example.com"], { extra: ["SUMMARY;LANGUAGE=el:Συνάντηση για τον προϋπολογισμό του επόμενου τριμήνου και τα σχέδια"] }), [ME], "DECLINED", NOW)!;
    const script = [
      "import sys, json, icalendar",
      "cal = icalendar.Calendar.from_ical(sys.stdin.read())",
      "ev = [c for c in cal.walk('VEVENT')][0]",
      "att = ev.get('ATTENDEE')",
      "att = att if isinstance(att, list) else [att]",
      "print(json.dumps({'method': str(cal['METHOD']), 'uid': str(ev['UID']), 'seq': int(ev['SEQUENCE']), 'org': str(ev['ORGANIZER']), 'att': [[str(a), a.params.get('PARTSTAT')] for a in att]}))",
    ].join("\n");
    const read = JSON.parse(execFileSync("/usr/bin/python3", ["-c", script], { input: reply.ics, encoding: "utf8" }));
    const expected = { method: "REPLY", uid: "meet-7", seq: 3, org: "mailto:boss@example.com", att: [["mailto:me@example.org", "DECLINED"]] };
    expect(read).toEqual(expected);
    const cal = new ICAL.Component(ICAL.parse(reply.ics) as unknown[]);
    const ev = cal.getFirstSubcomponent("vevent")!;
    expect({
      method: cal.getFirstPropertyValue("method"),
      uid: ev.getFirstPropertyValue("uid"),
      seq: ev.getFirstPropertyValue("sequence"),
      org: ev.getFirstPropertyValue("organizer"),
      att: ev.getAllProperties("attendee").map((a) => [a.getFirstValue(), a.getParameter("partstat")]),
    }).toEqual(expected);
  });
});

describe("foldCalendarLine", () => {
  it.each([
    ["a line of 75 octets stays whole", "S".repeat(75)],
    ["Greek letters are never split", "SUMMARY:" + "αβγδε".repeat(20)],
    ["an emoji is never split", "SUMMARY:" + "x".repeat(72) + "😀😀"],
  ])("%s", (_label, line) => {
    const folded = foldCalendarLine(line);
    const pieces = folded.split("\r\n ");
    const octets = pieces.map((p) => new TextEncoder().encode(p).length);
    expect(pieces.join("")).toBe(line);
    expect(octets[0]).toBeLessThanOrEqual(75);
    for (const n of octets.slice(1)) expect(n).toBeLessThanOrEqual(74);
    expect(pieces.every((p) => p.isWellFormed())).toBe(true);
    if (new TextEncoder().encode(line).length <= 75) expect(folded).toBe(line);
  });
});
