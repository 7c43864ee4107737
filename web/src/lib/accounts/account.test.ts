import { describe, expect, it, vi } from "vitest";
import {
  accountIdentities,
  accountLabel,
  addAlias,
  buildAccount,
  identityFor,
  localAccount,
  loopbackOnly,
  ownAddresses,
  replyAddress,
  savesSentItself,
  type MailAccount,
} from "./account";
import { guessImapServer, lookupServers, presetFor, readAutoconfig } from "./presets";
import { bridgeSockets } from "../net/socketApi";

function account(over: Partial<MailAccount> = {}): MailAccount {
  return {
    ...buildAccount(
      {
        address: "me@example.org",
        name: "Me",
        imap: { host: "imap.example.org", port: 993, security: "tls" },
        smtp: { host: "smtp.example.org", port: 465, security: "tls" },
        offline: "all",
      },
      1,
    ),
    ...over,
  };
}

describe("presets", () => {
  it.each<[string, string | null, string?, number?, string?]>([
    ["no-domain", null],
    ["a@", null],
    ["a@GMAIL.com", "google", "smtp.gmail.com", 465, "tls"],
    ["a@googlemail.com", "google"],
    ["a@hotmail.com", "microsoft", "smtp-mail.outlook.com", 587, "starttls"],
    ["a@me.com", "icloud", "smtp.mail.me.com", 587, "starttls"],
    ["a@yahoo.co.uk", "yahoo", "smtp.mail.yahoo.com", 465, "tls"],
    ["a@yahoomail.com", "other"],
    ["a@fastmail.fm", "fastmail"],
    ["a@zohomail.eu", "zoho"],
    ["a@zoho.com", "zoho"],
    ["a@ Example.ORG ", "other", "mail.example.org", 465, "tls"],
    ["a@b@c.org", "other", "mail.b", 465, "tls"],
  ])("%s gives %s", (address, provider, smtpHost, smtpPort, security) => {
    const preset = presetFor(address);
    expect(preset?.provider ?? null).toBe(provider);
    if (preset) expect(preset.imap.port).toBe(993);
    if (smtpHost) expect(preset?.smtp).toEqual({ host: smtpHost, port: smtpPort, security });
  });

  it("offers provider sign-in only for Google and Microsoft", () => {
    expect(presetFor("a@gmail.com")?.signIn).toBe("google");
    expect(presetFor("a@live.com")?.signIn).toBe("microsoft");
    expect(presetFor("a@icloud.com")?.signIn).toBeUndefined();
  });

  it("guesses Microsoft's IMAP host for three of its four domains", () => {
    expect(guessImapServer("a@outlook.com")).toEqual({ host: "outlook.office365.com", port: 993 });
    expect(guessImapServer("a@msn.com")).toEqual({ host: "mail.msn.com", port: 993 });
    expect(guessImapServer("nothing")).toBeNull();
  });
});

describe("autoconfiguration documents", () => {
  const server = (kind: string, type: string, host: string, port: string, socket: string) =>
    `<${kind} type="${type}"><hostname>${host}</hostname><port>${port}</port><socketType>${socket}</socketType></${kind}>`;
  const doc = (...parts: string[]) => `<clientConfig version="1.1"><emailProvider>${parts.join("")}</emailProvider></clientConfig>`;
  const smtp = server("outgoingServer", "smtp", "smtp.x.org", "587", "STARTTLS");

  it("reads the first IMAP and SMTP servers and fills in the domain", () => {
    expect(
      readAutoconfig(
        doc(server("incomingServer", "pop3", "pop.x.org", "995", "SSL"), server("INCOMINGSERVER", "IMAP", "mail.%EMAILDOMAIN%", " 993 ", "ssl"), smtp),
        "a@Example.net",
      ),
    ).toEqual({ imap: { host: "mail.example.net", port: 993, security: "tls" }, smtp: { host: "smtp.x.org", port: 587, security: "starttls" } });
  });

  it.each<[string, string]>([
    ["a plain first IMAP server", doc(server("incomingServer", "imap", "i.x.org", "143", "plain"), server("incomingServer", "imap", "i2.x.org", "993", "SSL"), smtp)],
    ["port 0", doc(server("incomingServer", "imap", "i.x.org", "0", "SSL"), smtp)],
    ["a port that is no port", doc(server("incomingServer", "imap", "i.x.org", "99999", "SSL"), smtp)],
    ["no SMTP server", doc(server("incomingServer", "imap", "i.x.org", "993", "SSL"))],
    ["an empty host", doc(server("incomingServer", "imap", "  ", "993", "SSL"), smtp)],
    ["a host with a line break", doc(server("incomingServer", "imap", "i.x.org\r\nRCPT", "993", "SSL"), smtp)],
    ["not XML at all", "<<<<".repeat(50000)],
    ["start tags that never close", `<incomingServer type="imap"${" <incomingServer x=".repeat(200000)}`],
    ["servers whose fields never close", doc(`<incomingServer type="imap">${"<hostname>".repeat(200000)}</incomingServer>`, smtp)],
  ])("refuses a document with %s", (_name, text) => {
    expect(readAutoconfig(text, "a@x.org")).toBeNull();
  });

  it("uses the guess for an unknown domain when the document is hostile, and never asks for a known provider", async () => {
    const fetchImpl = vi.fn(async () => new Response(doc(server("incomingServer", "imap", "i.x.org", "143", "plain"), smtp)));
    expect(await lookupServers("a@x.org", bridgeSockets, 4000, fetchImpl)).toMatchObject({
      source: "guess",
      imap: { host: "mail.x.org", port: 993, security: "tls" },
      smtp: { host: "mail.x.org", port: 465, security: "tls" },
    });
    expect(await lookupServers("a@gmail.com", bridgeSockets, 4000, fetchImpl)).toMatchObject({ source: "guess", provider: "google" });
    expect(fetchImpl).toHaveBeenCalledTimes(1);
  });

  it("ignores an answer that comes after the time limit", async () => {
    vi.useFakeTimers();
    try {
      let answer: (r: Response) => void = () => {};
      let signal: AbortSignal | undefined;
      const fetchImpl = vi.fn((_url: string | URL, options?: { signal?: AbortSignal }) => {
        signal = options?.signal;
        return new Promise<Response>((r) => (answer = r));
      });
      const found = lookupServers("a@x.org", bridgeSockets, 4000, fetchImpl);
      await vi.advanceTimersByTimeAsync(3999);
      let settled = false;
      void found.then(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await found).toMatchObject({ source: "guess" });
      expect(signal?.aborted).toBe(true);
      answer(new Response(doc(server("incomingServer", "imap", "late.x.org", "993", "SSL"), smtp)));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("account records", () => {
  it("fills in a new account's defaults", () => {
    const a = buildAccount(
      {
        address: "  Me@Example.ORG ",
        name: " Me ",
        imap: { host: "imap.gmail.com", port: 993, security: "tls", username: "  " },
        smtp: { host: "smtp.gmail.com", port: 465, security: "tls", username: "" },
        offline: "headers",
      },
      8,
      "imap",
      42,
    );
    expect(a).toMatchObject({
      kind: "imap",
      address: "me@example.org",
      name: "Me",
      label: null,
      imap: { username: "me@example.org" },
      smtp: { username: "me@example.org" },
      pin: null,
      colour: "#F09035",
      sentCopy: false,
      every: 5,
      created: 42,
    });
    expect(a.id).toMatch(/^[0-9a-f-]{36}$/);
    const typed = buildAccount(
      { address: "x@y.z", name: "", imap: { host: "h", port: 1, security: "tls", username: " me " }, smtp: { host: "h", port: 2, security: "starttls" }, offline: "all" },
      0,
    );
    expect(typed.smtp?.username).toBe("me");
    expect(typed.colour).toBe("#2b6ea3");
  });

  it("labels the built-in account and others", () => {
    expect(accountLabel(localAccount())).toBe("On this computer");
    expect(accountLabel(account())).toBe("me@example.org");
    expect(accountLabel(account({ label: "Work" }))).toBe("Work");
  });

  it("lists identities once each, with the alias's name or the account's", () => {
    const a = account({
      aliases: [
        { name: " Boss ", address: "Boss@example.org" },
        { name: "Dup", address: "BOSS@example.org" },
        { name: null, address: "me@EXAMPLE.org" },
        { name: null, address: "" },
        { name: "  ", address: "other@example.org" },
      ],
    });
    expect(accountIdentities(a)).toEqual([
      { name: "Me", address: "me@example.org" },
      { name: "Boss", address: "Boss@example.org" },
      { name: "Me", address: "other@example.org" },
    ]);
    expect(identityFor(a, "BOSS@EXAMPLE.ORG").address).toBe("Boss@example.org");
    expect(identityFor(a, "nobody@x.org").address).toBe("me@example.org");
    expect(replyAddress(a, [{ address: "other@example.org" }, { address: "ME@example.org" }])).toBe("me@example.org");
    expect(replyAddress(a, [{ address: "stranger@x.org" }])).toBe("me@example.org");
    expect(ownAddresses([a, localAccount(), account()])).toEqual(["me@example.org", "boss@example.org", "other@example.org"]);
  });

  it.each<[string, string]>([
    ["not an address", "That is not an email address."],
    ["a@b", "That is not an email address."],
    ["a b@c.d", "That is not an email address."],
    ["<a@b.c>", "That is not an email address."],
    [" ME@Example.org ", "me@example.org is in this mailbox already."],
    ["boss@example.org", "boss@example.org is in this mailbox already."],
  ])("refuses the alias %j", (address, text) => {
    expect(() => addAlias(account({ aliases: [{ name: null, address: "boss@example.org" }] }), { address })).toThrow(text);
  });

  it("adds an alias lower-cased with its trimmed name", () => {
    expect(addAlias(account(), { address: " New@Example.org ", name: " N " })).toEqual([{ name: "N", address: "new@example.org" }]);
  });

  it("knows the services that file sent mail themselves", () => {
    expect(["imap.gmail.com", "IMAP.GOOGLEMAIL.COM", "outlook.office365.com", "imap-mail.outlook.com"].map(savesSentItself)).toEqual([true, true, true, true]);
    expect(["imap.fastmail.com", "mail.gmail.com.evil.org"].map(savesSentItself)).toEqual([false, false]);
  });

  it("counts an account as on loopback only when every server is", () => {
    const on = (h: string, h2 = h) => loopbackOnly({ imap: { host: h, port: 1, security: "tls", username: "" }, smtp: { host: h2, port: 2, security: "tls", username: "" } });
    expect([on("127.0.0.1"), on("::1"), on("localhost"), on("127.1.2.3")]).toEqual([true, true, true, true]);
    expect([on("127.0.0.1", "smtp.x.org"), on("10.0.0.1"), on("localhost.evil.org")]).toEqual([false, false, false]);
    expect(loopbackOnly(localAccount())).toBe(false);
  });
});
