import { describe, expect, it } from "vitest";
import { accountIdentities, type MailAccount } from "../accounts/account";
import { composeHtmlToText, isBlankCompose } from "./composeText";
import { inlinePictureBytes, outgoingHtml } from "./outgoing";
import type { ParsedMessage } from "./parseMessage";
import { recipientsText, splitRecipients } from "./recipients";
import { draftStart, prefixSubject, replyStart, type AnsweredRow } from "./reply";
import { composeStartHtml, normaliseSignature, signatureBlock } from "./signature";

const account = {
  id: "acc",
  address: "me@example.org",
  name: "Me",
  aliases: [{ name: null, address: "alias@example.org" }],
} as MailAccount;
const identities = accountIdentities(account);

function row(over: Partial<AnsweredRow> = {}): AnsweredRow {
  return {
    id: 7,
    account: "acc",
    subject: "Plans",
    from_name: "Ann",
    from_addr: "ann@example.org",
    date: Date.UTC(2026, 2, 4, 9, 30),
    message_id: "row@id",
    ...over,
  };
}

function parsed(over: Partial<ParsedMessage> = {}): ParsedMessage {
  return {
    html: null,
    composeHtml: null,
    text: "hello\nthere\n\n",
    blockedImages: 0,
    attachments: [],
    replyTo: [],
    to: [{ name: "Me", address: "me@example.org" }, { name: "Bob", address: "bob@example.org" }],
    cc: [{ name: null, address: "ALIAS@example.org".toLowerCase() }, { name: null, address: "bob@example.org" }, { name: null, address: "cy@example.org" }],
    references: ["r0"],
    messageId: "m1",
    headers: {},
    ...over,
  };
}

const att = (filename: string, inline: boolean) => ({
  filename,
  mimeType: "image/png",
  bytes: new Uint8Array([1]),
  inline,
  contentId: inline ? "c" : null,
});

describe("prefixSubject", () => {
  it.each([
    ["Re", "Plans", "Re: Plans"],
    ["Re", "RE: Plans", "RE: Plans"],
    ["Re", "  re:Plans", "  re:Plans"],
    ["Fwd", "Re: Plans", "Fwd: Re: Plans"],
    ["Re", "Reply", "Re: Reply"],
    ["Re", "", "Re: "],
  ])("%s + %j = %j", (prefix, subject, out) => {
    expect(prefixSubject(prefix, subject)).toBe(out);
  });
});

describe("replyStart", () => {
  it("answers the sender, quotes the text and threads the reply", () => {
    const s = replyStart("reply", row(), parsed(), identities);
    expect(s.to).toEqual([{ name: "Ann", address: "ann@example.org" }]);
    expect(s.cc).toEqual([]);
    expect(s.subject).toBe("Re: Plans");
    expect(s.text).toMatch(/^\n\nOn .+, Ann <ann@example\.org> wrote:\n> hello\n> there\n$/);
    expect(s.html).toMatch(/^<div><br><\/div><div data-varnoke-quoted=""><div>On .+, Ann &lt;ann@example\.org&gt; wrote:<\/div><blockquote type="cite"><div>hello<\/div><div>there<\/div><\/blockquote><\/div>$/);
    expect(s).toMatchObject({ inReplyTo: "m1", references: ["r0", "m1"], replyTo: 7, attachments: [], from: "me@example.org" });
    expect(isBlankCompose(s.html)).toBe(true);
  });

  it("prefers Reply-To, and the row's id when the message has none", () => {
    const s = replyStart("reply", row(), parsed({ replyTo: [{ name: null, address: "desk@example.org" }], messageId: null }), identities);
    expect(s.to).toEqual([{ name: null, address: "desk@example.org" }]);
    expect(s.inReplyTo).toBe("row@id");
  });

  it("replies to all without me, without To, and once each", () => {
    const s = replyStart("all", row(), parsed({ replyTo: [{ name: null, address: "bob@example.org" }] }), identities);
    expect(s.to.map((p) => p.address)).toEqual(["bob@example.org"]);
    expect(s.cc.map((p) => p.address)).toEqual(["cy@example.org"]);
  });

  it("replying to my own sent message addresses its To list from the same address", () => {
    const mine = row({ from_addr: "alias@example.org", from_name: null });
    const s = replyStart("all", mine, parsed({ to: [{ name: "Bob", address: "bob@example.org" }], cc: [] }), identities);
    expect(s.to).toEqual([{ name: "Bob", address: "bob@example.org" }]);
    expect(s.from).toBe("alias@example.org");
  });

  it.each([
    ["To", { to: [{ name: null, address: "alias@example.org" }], cc: [] }, "alias@example.org"],
    ["Delivered-To", { to: [], cc: [], headers: { "delivered-to": "Alias@Example.org" } }, "alias@example.org"],
    ["nothing", { to: [], cc: [] }, "me@example.org"],
  ])("sends from the identity found in %s", (_where, over, from) => {
    expect(replyStart("reply", row(), parsed(over), identities).from.toLowerCase()).toBe(from);
  });

  it("forwards with a header block, the body and only the files that are not inline", () => {
    const html = '<p>Body <img src="data:image/png;base64,AA=="></p>';
    const s = replyStart("forward", row({ subject: "Re: Plans" }), parsed({ html, attachments: [att("a.png", true), att("b.png", false)] }), identities);
    expect(s.subject).toBe("Fwd: Re: Plans");
    expect(s.text).toBe(
      "\n\n---------- Forwarded message ----------\nFrom: Ann <ann@example.org>\nDate: Wed, 04 Mar 2026 09:30:00 GMT\n" +
        "Subject: Re: Plans\nTo: me@example.org, bob@example.org\n\nhello\nthere\n\n",
    );
    expect(s.html).toBe(
      '<div><br></div><div data-varnoke-quoted=""><div>---------- Forwarded message ----------</div>' +
        "<div>From: Ann &lt;ann@example.org&gt;</div><div>Date: Wed, 04 Mar 2026 09:30:00 GMT</div>" +
        "<div>Subject: Re: Plans</div><div>To: me@example.org, bob@example.org</div><div><br></div>" +
        html +
        "</div>",
    );
    expect(s).toMatchObject({ to: [], cc: [], inReplyTo: null, references: [], replyTo: null, from: "me@example.org" });
    expect(s.attachments.map((a) => a.filename)).toEqual(["b.png"]);
  });
});

describe("draftStart", () => {
  it("reopens a draft with its recipients, threading and receipt request", () => {
    const p = parsed({
      composeHtml: "<div>draft</div>",
      attachments: [att("a.png", true), att("b.png", false)],
      headers: { bcc: "Hidden <HID@example.org>", "in-reply-to": "junk <orig@x> <more@y>", "disposition-notification-to": "me@example.org" },
    });
    const s = draftStart(row({ from_addr: "me@example.org" }), p);
    expect(s).toMatchObject({
      bcc: [{ name: "Hidden", address: "hid@example.org" }],
      subject: "Plans",
      html: "<div>draft</div>",
      inReplyTo: "orig@x",
      references: ["r0"],
      replyTo: null,
      draftKey: "m1",
      account: "acc",
      from: "me@example.org",
      askReceipt: true,
    });
    expect(s.attachments.map((a) => a.filename)).toEqual(["b.png"]);
    expect(draftStart(row(), parsed({ messageId: null })).draftKey).toBe("row@id");
    expect(draftStart(row(), parsed()).askReceipt).toBe(false);
  });
});

describe("outgoingHtml", () => {
  it("restores remote pictures of quotes, keeps carried ones and drops the rest", () => {
    const compose =
      '<div>hi</div><img data-varnoke-remote-src="https://p.example/a.png?x=1&amp;y=2" title="t">' +
      '<img src="file:///etc/passwd"><img src="data:image/png;base64,AA=="><img src=\'http://p.example/"bad\'>' +
      "<script>x()</script>";
    const out = outgoingHtml(compose);
    expect(out.startsWith('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><div style="font-family:')).toBe(true);
    expect(out).toContain('<img src="https://p.example/a.png?x=1&amp;y=2" />');
    expect(out).toContain('<img src="data:image/png;base64,AA==" />');
    expect(out).not.toContain("passwd");
    expect(out).not.toContain("bad");
    expect(out).not.toContain("varnoke-keep");
    expect(out).not.toContain("script");
    expect(out.endsWith("</div></body></html>")).toBe(true);
  });

  it("counts the bytes of carried pictures", () => {
    expect(inlinePictureBytes('<img src="data:image/png;base64,AAAA"><img src="data:image/gif;base64,AAAAAA==">')).toBe(3 + 6);
  });
});

describe("signatures", () => {
  it.each([
    [{ signature: "Ann\n<Team>  \n" }, '<div data-varnoke-signature="">-- <br>Ann<br>&lt;Team&gt;</div>'],
    [{ signature: "plain", signatureHtml: "<b>Bold</b>" }, '<div data-varnoke-signature="">-- <br><b>Bold</b></div>'],
    [{ signature: "plain", signatureHtml: "<div><br></div>" }, '<div data-varnoke-signature="">-- <br>plain</div>'],
    [{ signature: "  \n" }, ""],
    ["text given", '<div data-varnoke-signature="">-- <br>text given</div>'],
  ])("%j", (source, block) => {
    expect(signatureBlock(source)).toBe(block);
  });

  it("starts the composer with the signature after one empty line, then the quote", () => {
    expect(composeStartHtml("Ann", "<q>")).toBe('<div><br></div><div><br></div><div data-varnoke-signature="">-- <br>Ann</div><q>');
    expect(composeStartHtml(null)).toBe("<div><br></div>");
    expect(composeHtmlToText(signatureBlock("Ann"))).toBe("-- \nAnn");
  });

  it.each([
    ["<div>Ann</div><div>Team</div>", { signature: "Ann\nTeam", signatureHtml: null }],
    ["<div><b>Ann</b></div>", { signature: "Ann", signatureHtml: "<div><b>Ann</b></div>" }],
    ['<div style="color: red">Ann</div>', { signature: "Ann", signatureHtml: '<div style="color: red">Ann</div>' }],
    ["<div><br></div> <script>x</script>", { signature: "", signatureHtml: null }],
  ])("normalises %j", (html, out) => {
    expect(normaliseSignature(html)).toEqual(out);
  });
});

describe("recipients", () => {
  it("splits an address field into recipients and what is not an address", () => {
    expect(splitRecipients('"Doe, Jo" <JO@Example.org>, x@nodot, plain, b@c.de, @x.org')).toEqual({
      list: [
        { name: "Doe, Jo", address: "jo@example.org" },
        { name: null, address: "b@c.de" },
      ],
      bad: ["x@nodot", "plain", "@x.org"],
    });
  });

  it("writes names that need it in quotes", () => {
    expect(
      recipientsText([
        { name: "Doe, Jo", address: "jo@example.org" },
        { name: "Ann", address: "ann@example.org" },
        { name: null, address: "b@c.de" },
      ]),
    ).toBe('"Doe, Jo" <jo@example.org>, Ann <ann@example.org>, b@c.de');
    const round = splitRecipients(recipientsText([{ name: 'Say "hi"; <ok>', address: "q@x.org" }]));
    expect(round.list).toEqual([{ name: 'Say "hi"; <ok>', address: "q@x.org" }]);
  });
});
