/**
 * Adding and removing mailboxes end to end: the real shell, its Secret
 * Service, the real mail store, Dovecot and the SMTP server of the test bed,
 * and an autoconfiguration document served over HTTPS from loopback.
 */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { type MailServers, makeServerCertificate, startMailServers } from "../../../test/mailServers";
import { engineAdapter } from "../controller/engineAdapter";
import { CertificateError } from "../net/certificate";
import { bridgeSockets, type SocketApi } from "../net/socketApi";
import { bridgeFiles } from "../store/fileApi";
import { MailStore } from "../store/mailStore";
import { bridgeSql } from "../store/sqlApi";
import { ACCOUNT_COLOURS, type MailAccount } from "./account";
import { addOAuthMailbox, addPasswordMailbox, removeMailbox, type AccountEngine, type PasswordMailboxInput } from "./mailboxes";
import { lookupServers } from "./presets";
import { bridgeSecrets, secretKey, type SecretApi } from "./secrets";

let ca: MailServers;
let selfSigned: MailServers;
let autoconfig: Server;
let autoconfigPort = 0;
let certDir = "";
const requests: string[] = [];
const store = new MailStore(bridgeSql, bridgeFiles);

/**
 * The bridge's sockets with one name resolved the way this machine cannot:
 * the autoconfiguration host of the test domain is the loopback server.
 */
function resolving(name: string, port: () => number): SocketApi {
  return {
    ...bridgeSockets,
    connect: (host, p, tls, pin) =>
      host === name ? bridgeSockets.connect("127.0.0.1", port(), tls, pin) : bridgeSockets.connect(host, p, tls, pin),
  };
}

/** The real secret store, noting every key written. */
function recordingSecrets(): SecretApi & { written: string[] } {
  const written: string[] = [];
  return {
    written,
    get: (k) => bridgeSecrets.get(k),
    set: (k, v) => {
      written.push(k);
      return bridgeSecrets.set(k, v);
    },
    delete: (k) => bridgeSecrets.delete(k),
  };
}

function engineWith(secrets: SecretApi, over: Partial<AccountEngine> = {}): AccountEngine {
  const engine = engineAdapter({
    store,
    sockets: bridgeSockets,
    secrets,
    accessToken: () => Promise.reject(new Error("no tokens here")),
  });
  return { ...engine, ...over };
}

function inputFor(servers: MailServers, password: string, extra: Partial<PasswordMailboxInput> = {}): PasswordMailboxInput {
  const dana = servers.users[2]!;
  return {
    address: ` ${dana.address.toUpperCase()} `,
    name: " Dana ",
    password,
    imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: dana.user },
    smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: "" },
    offline: "all",
    ...extra,
  };
}

async function storedAddresses(): Promise<string[]> {
  return (await store.accounts<MailAccount>()).map((a) => a.address);
}

beforeAll(async () => {
  await store.init();
  await store.ensureLocal();
  // A user of this file's own: other files share the store and use the default users.
  const users = [{ user: "dana", password: "dana-secret-3" }];
  [ca, selfSigned] = await Promise.all([startMailServers({ users }), startMailServers({ users, certificate: "self-signed" })]);
  certDir = mkdtempSync(join(tmpdir(), "varnoke-autoconfig-"));
  const { cert, key } = makeServerCertificate(certDir, "ca");
  autoconfig = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    requests.push(`${req.headers.host} ${req.url}`);
    res.setHeader("content-type", "application/xml");
    res.end(`<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="varnoke.test">
  <incomingServer type="pop3"><hostname>pop.example</hostname><port>995</port><socketType>SSL</socketType></incomingServer>
  <incomingServer type="imap"><hostname> ${ca.imap.host} </hostname><port>${ca.imap.port}</port><socketType>STARTTLS</socketType><username>%EMAILLOCALPART%</username></incomingServer>
  <incomingServer type="imap"><hostname>second.example</hostname><port>1</port><socketType>SSL</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>${ca.smtp.host}</hostname><port>${ca.smtp.tlsPort}</port><socketType>SSL</socketType></outgoingServer>
</emailProvider></clientConfig>`);
  });
  await new Promise<void>((r) => autoconfig.listen(0, "127.0.0.1", () => r()));
  autoconfigPort = (autoconfig.address() as AddressInfo).port;
});

// A failed case leaves nothing for the next one to trip over.
afterEach(async () => {
  for (const a of await store.accounts<MailAccount>()) {
    if (a.address === "dana@varnoke.test") await removeMailbox(engineWith(bridgeSecrets), a);
  }
});

afterAll(async () => {
  await new Promise<void>((r) => (autoconfig ? autoconfig.close(() => r()) : r()));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
  await Promise.all([ca?.stop(), selfSigned?.stop()]);
});

describe("adding a mailbox found by autoconfiguration", () => {
  it("looks the servers up over HTTPS, signs in to both and stores the account, its folders and its password", async () => {
    const dana = ca.users[2]!;
    const sockets = resolving("autoconfig.varnoke.test", () => autoconfigPort);
    const found = await lookupServers(dana.address, sockets);
    expect(requests.at(-1)).toBe(`autoconfig.varnoke.test /mail/config-v1.1.xml?emailaddress=dana%40varnoke.test`);
    expect(found).toMatchObject({
      provider: "other",
      source: "autoconfig",
      imap: { host: ca.imap.host, port: ca.imap.port, security: "starttls" },
      smtp: { host: ca.smtp.host, port: ca.smtp.tlsPort, security: "tls" },
    });

    const secrets = recordingSecrets();
    const account = await addPasswordMailbox(engineWith(secrets), {
      address: dana.address,
      name: "Dana",
      password: dana.password,
      imap: { ...found!.imap, username: dana.user },
      smtp: { ...found!.smtp, username: "" },
      offline: "year",
    });
    expect(account).toMatchObject({
      kind: "imap",
      address: "dana@varnoke.test",
      imap: { username: "dana" },
      smtp: { username: "dana" },
      sentCopy: true,
      every: 5,
      pin: null,
    });
    // Other files share the store, so the number stored (and with it the colour) is not this file's alone.
    expect(ACCOUNT_COLOURS).toContain(account.colour);
    expect(secrets.written).toEqual([secretKey.password(account.id)]);
    expect(await bridgeSecrets.get(secretKey.password(account.id))).toBe(dana.password);
    expect(await store.account(account.id)).toEqual(account);
    const folders = await store.folders(account.id);
    expect(folders.find((f) => f.path === "INBOX")?.role).toBe("inbox");
    expect(folders.map((f) => f.path)).toContain("Drafts");

    await expect(addPasswordMailbox(engineWith(secrets), inputFor(ca, dana.password))).rejects.toThrow(
      "dana@varnoke.test is already here.",
    );

    await removeMailbox(engineWith(secrets), account);
    expect(await store.account(account.id)).toBeNull();
    expect(await store.folders(account.id)).toEqual([]);
    expect(await bridgeSecrets.get(secretKey.password(account.id))).toBeNull();
  });

  it("takes the guess when the document does not answer in time", async () => {
    const silent = createServer({ cert: readFileSync(join(certDir, "server.pem")), key: readFileSync(join(certDir, "server.key")) }, () => {});
    await new Promise<void>((r) => silent.listen(0, "127.0.0.1", () => r()));
    try {
      const port = (silent.address() as AddressInfo).port;
      // The silent server never answers: only the time limit ends the lookup.
      const found = await lookupServers("carol@varnoke.test", resolving("autoconfig.varnoke.test", () => port), 300);
      expect(found).toMatchObject({
        source: "guess",
        imap: { host: "mail.varnoke.test", port: 993, security: "tls" },
        smtp: { host: "mail.varnoke.test", port: 465, security: "tls" },
      });
    } finally {
      silent.closeAllConnections();
      await new Promise<void>((r) => silent.close(() => r()));
    }
  });
});

describe("refusals leave nothing behind", () => {
  it("refuses a wrong password at the IMAP server and stores nothing", async () => {
    const secrets = recordingSecrets();
    await expect(addPasswordMailbox(engineWith(secrets), inputFor(ca, "wrong password"))).rejects.toThrow(
      "That server would not accept those details.",
    );
    expect(secrets.written).toEqual([]);
    expect(await storedAddresses()).not.toContain("dana@varnoke.test");
  });

  it("refuses a self-signed server with its fingerprint, and accepts it once that fingerprint is trusted", async () => {
    const dana = selfSigned.users[2]!;
    const secrets = recordingSecrets();
    const error = await addPasswordMailbox(engineWith(secrets), inputFor(selfSigned, dana.password)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CertificateError);
    expect(error).toMatchObject({ host: selfSigned.imap.host, fingerprint: selfSigned.fingerprint });
    expect(secrets.written).toEqual([]);

    const account = await addPasswordMailbox(
      engineWith(secrets),
      inputFor(selfSigned, dana.password, { pin: (error as CertificateError).fingerprint }),
    );
    expect(account.pin).toBe(selfSigned.fingerprint);
    expect(await bridgeSecrets.get(secretKey.password(account.id))).toBe(dana.password);
    await removeMailbox(engineWith(secrets), account);
    expect(await bridgeSecrets.get(secretKey.password(account.id))).toBeNull();
  });

  it("refuses a wrong password at the SMTP server after IMAP accepted it, and stores nothing", async () => {
    const dana = ca.users[2]!;
    const secrets = recordingSecrets();
    const input = inputFor(ca, dana.password, {
      smtp: { host: ca.smtp.host, port: ca.smtp.port, security: "starttls", username: ca.users[0]!.user },
    });
    await expect(addPasswordMailbox(engineWith(secrets), input)).rejects.toThrow();
    expect(secrets.written).toEqual([]);
    expect(await storedAddresses()).not.toContain(dana.address);
  });

  it("takes the password out again when the account cannot be saved", async () => {
    const dana = ca.users[2]!;
    const secrets = recordingSecrets();
    const failing = Object.create(store) as MailStore;
    failing.saveAccount = () => Promise.reject(new Error("disk full"));
    const engine = { ...engineWith(secrets), store: failing };
    await expect(addPasswordMailbox(engine, inputFor(ca, dana.password))).rejects.toThrow("disk full");
    expect(secrets.written).toHaveLength(1);
    expect(await bridgeSecrets.get(secrets.written[0]!)).toBeNull();
    expect(await storedAddresses()).not.toContain(dana.address);
  });
});

describe("mailboxes that sign in through their provider", () => {
  const signIn = (email: string) => ({ email, refreshToken: `rt-for-${email}`, accessToken: "at", expiresAt: 0 });

  it("stores the record with the provider's servers and the refresh token, and refuses the address twice", async () => {
    const secrets = recordingSecrets();
    const engine = engineWith(secrets, {
      check: () => Promise.reject(new Error("no server is contacted when adding")),
    });
    const consumer = await addOAuthMailbox(engine, "microsoft", signIn("someone@hotmail.com"), "Someone", "year");
    const work = await addOAuthMailbox(engine, "microsoft", signIn("someone@corp.example"), "Someone", "year");
    const google = await addOAuthMailbox(engine, "google", signIn("someone@gmail.com"), "Someone", "all");
    expect(consumer).toMatchObject({
      kind: "microsoft",
      sentCopy: false,
      imap: { host: "outlook.office365.com", port: 993, security: "tls", username: "someone@hotmail.com" },
      smtp: { host: "smtp-mail.outlook.com", port: 587, security: "starttls" },
    });
    expect(work.smtp).toMatchObject({ host: "smtp.office365.com", port: 587, security: "starttls" });
    expect(google).toMatchObject({ imap: { host: "imap.gmail.com", port: 993 }, smtp: { host: "smtp.gmail.com", port: 465 } });
    expect(await bridgeSecrets.get(secretKey.refresh(work.id))).toBe("rt-for-someone@corp.example");
    await expect(addOAuthMailbox(engine, "google", signIn("someone@gmail.com"), "", "all")).rejects.toThrow(
      "someone@gmail.com is already here.",
    );
    for (const a of [consumer, work, google]) await removeMailbox(engine, a);
    expect(await Promise.all([consumer, work, google].map((a) => bridgeSecrets.get(secretKey.refresh(a.id))))).toEqual([null, null, null]);
  });

  it("takes the refresh token out again when the record cannot be saved", async () => {
    const secrets = recordingSecrets();
    const failing = Object.create(store) as MailStore;
    failing.saveAccount = () => Promise.reject(new Error("disk full"));
    await expect(addOAuthMailbox({ ...engineWith(secrets), store: failing }, "google", signIn("x@gmail.com"), "", "all")).rejects.toThrow(
      "disk full",
    );
    expect(secrets.written).toHaveLength(1);
    expect(await bridgeSecrets.get(secrets.written[0]!)).toBeNull();
    expect(await storedAddresses()).not.toContain("x@gmail.com");
  });
});
