import { describe, expect, it } from "vitest";
import { cleanJoinLink, findJoinLink, icsEventDetails } from "./details";

describe("findJoinLink", () => {
  it.each([
    { texts: ["Dial in: https://company.zoom.us/j/123?pwd=a&amp;b=c."], want: "https://company.zoom.us/j/123?pwd=a&b=c" },
    { texts: [null, "Room 4", "<https://meet.google.com/abc-defg-hij>"], want: "https://meet.google.com/abc-defg-hij" },
    { texts: ["https://notzoom.us.example.com/j/1", "https://evil-zoom.us/j/1"], want: null },
    { texts: ["https://teams.microsoft.com/l/meetup-join/x%3Cbr%3E rest"], want: "https://teams.microsoft.com/l/meetup-join/x" },
    { texts: ["first https://example.com/a", "then https://meet.jit.si/Room;"], want: "https://meet.jit.si/Room" },
  ])("$texts", ({ texts, want }) => {
    expect(findJoinLink(...texts)).toBe(want);
  });
  it("cleaning removes trailing punctuation only", () => {
    expect(cleanJoinLink("https://zoom.us/j/1,;:.")).toBe("https://zoom.us/j/1");
  });
});

describe("icsEventDetails", () => {
  const ics = [
    "BEGIN:VCALENDAR",
    "BEGIN:VEVENT",
    "UID:u1",
    "DTSTART:20260302T090000Z",
    "RRULE:FREQ=DAILY",
    "DESCRIPTION:Series notes",
    "ORGANIZER;CN=Boss:MAILTO:boss@example.com",
    "ATTENDEE;CN=Ann;PARTSTAT=accepted;ROLE=opt-participant:mailto:ann@example.com",
    "ATTENDEE: ",
    "LOCATION:https://acme.webex.com/meet/room",
    "STATUS:tentative",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:u1",
    "RECURRENCE-ID:20260303T090000Z",
    "DTSTART:20260303T100000Z",
    "DESCRIPTION:Override notes",
    "END:VEVENT",
    "END:VCALENDAR",
  ].join("\r\n");

  it("keeps the master's details over a later override and reads people", () => {
    const d = icsEventDetails(ics).get("u1")!;
    expect(d.description).toBe("Series notes");
    expect(d.organizer).toEqual({ name: "Boss", email: "boss@example.com", status: null, role: null });
    expect(d.attendees).toEqual([
      { name: "Ann", email: "ann@example.com", status: "ACCEPTED", role: "OPT-PARTICIPANT" },
      { name: null, email: null, status: null, role: null },
    ]);
    expect([d.join, d.status]).toEqual(["https://acme.webex.com/meet/room", "TENTATIVE"]);
  });

  it("text that is not iCalendar gives no details", () => {
    expect(icsEventDetails("nothing here").size).toBe(0);
  });
});
