// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { EventPerson } from "../lib/calendar/details";
import { attendeeOrder, htmlToText, linkify, peopleLine } from "./cardText";

describe("htmlToText", () => {
  it.each([
    ["plain text is kept, its breaks tidied", "Line one  \r\nLine two\r\n\r\n\r\n\r\nEnd\u00a0here", "Line one\nLine two\n\nEnd here"],
    ["a worded link keeps its address beside it", '<p>See <a href="https://example.com/agenda">the agenda</a>.</p>', "See the agenda (https://example.com/agenda)."],
    ["a link whose text is its address reads once", '<div><a href="https://x.example/a">https://x.example/a</a></div>', "https://x.example/a"],
    ["an empty mail link reads as its address", '<p><a href="mailto:ann@example.com"></a></p>', "mailto:ann@example.com"],
    ["a link to a script address is left as its text", '<p><a href="javascript:alert(1)">click</a></p>', "click"],
    ["scripts and styles are dropped, breaks and blocks become lines", "<html><body><style>p{}</style><script>x()</script><b>Hi</b><br><p>there</p><ul><li>one</li><li>two</li></ul></body></html>", "Hi\nthere\none\ntwo"],
  ])("%s", (_label, input, expected) => {
    expect(htmlToText(input)).toBe(expected);
  });

  it("never runs what the description holds", () => {
    const flag = globalThis as { __ran?: boolean };
    htmlToText('<p>hi</p><img src="x" onerror="globalThis.__ran = true"><script>globalThis.__ran = true</script>');
    expect(flag.__ran).toBeUndefined();
  });
});

describe("linkify", () => {
  it.each([
    ["Join https://zoom.us/j/1?a=1&amp;b=2. Or call.", [{ text: "Join " }, { text: "https://zoom.us/j/1?a=1&amp;b=2", href: "https://zoom.us/j/1?a=1&b=2" }, { text: ". Or call." }]],
    ["(mail ann.lee+x@mail.example.org!)", [{ text: "(mail " }, { text: "ann.lee+x@mail.example.org", href: "mailto:ann.lee+x@mail.example.org" }, { text: "!)" }]],
    ["mailto:bob@example.com, thanks", [{ text: "mailto:bob@example.com", href: "mailto:bob@example.com" }, { text: ", thanks" }]],
    ["no links at all, ftp://x.example neither", [{ text: "no links at all, ftp://x.example neither" }]],
  ])("%j", (text, pieces) => {
    expect(linkify(text)).toEqual(pieces);
  });
});

const p = (email: string, status: string | null, name: string | null = null): EventPerson => ({ name, email, status, role: null });

describe("the people of an event", () => {
  it("puts the organiser first, adding them as accepted when missing, then orders by answer", () => {
    const list = attendeeOrder(p("boss@example.com", null, "Boss"), [p("d@x", "DECLINED"), p("n@x", null), p("a@x", "ACCEPTED"), p("t@x", "TENTATIVE"), p("g@x", "DELEGATED")]);
    expect(list.map((x) => [x.email, x.organiser])).toEqual([
      ["boss@example.com", true],
      ["a@x", false],
      ["t@x", false],
      ["n@x", false],
      ["g@x", false],
      ["d@x", false],
    ]);
    expect(list[0]!.status).toBe("ACCEPTED");
    expect(peopleLine(list)).toBe("6 people · 2 accepted · 1 maybe · 1 declined · 1 not answered");
  });

  it("marks the organiser among the attendees without adding them twice", () => {
    const list = attendeeOrder(p("Boss@Example.com", null), [p("x@x", "ACCEPTED"), p("boss@example.com", "TENTATIVE")]);
    expect(list.map((x) => [x.email, x.organiser, x.status])).toEqual([
      ["boss@example.com", true, "TENTATIVE"],
      ["x@x", false, "ACCEPTED"],
    ]);
  });
});
