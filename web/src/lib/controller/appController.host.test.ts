/**
 * The controller over the real shell, store, engine and test bed: a mailbox
 * added through it, a message sent at once and one left to the tick, and the
 * removal of the mailbox with its secret.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type MailServers, startMailServers } from "../../../test/mailServers";
import { addPasswordMailbox, removeMailbox } from "../accounts/mailboxes";
import { bridgeSecrets, secretKey } from "../accounts/secrets";
import type { MailAccount } from "../accounts/account";
import { AppController } from "./appController";

let servers: MailServers;
const quiet = { quitHook: async () => null, quitNow: async () => null, notify: async () => null };
const controller = new AppController({ online: () => false, events: new EventTarget(), shell: quiet });
let account: MailAccount;

beforeAll(async () => {
  servers = await startMailServers();
  await controller.store.init();
  const alice = servers.users[0]!;
  account = await addPasswordMailbox(controller.engine, {
    address: alice.address,
    name: "Alice",
    password: alice.password,
    imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: alice.user },
    smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: alice.user },
    offline: "all",
  });
});

afterAll(async () => {
  await servers?.stop();
});

describe("the controller with the mail engine", () => {
  it("counts a loopback mailbox as reachable while the system reports no network", () => {
    expect(controller.reachable(account)).toBe(true);
    expect(controller.reachable({ ...account, smtp: { ...account.smtp!, host: "smtp.example.org" } })).toBe(false);
  });

  it("sends a message that is due now, and leaves one due in two minutes to the tick", async () => {
    const bob = servers.users[1]!;
    const before = controller.version;
    const now = await controller.send(account, { to: [{ name: "Bob", address: bob.address }], subject: "Now", text: "Hello" });
    expect(controller.version).toBe(before + 1);
    expect(await now.done).toEqual({ sent: 1, failed: 0 });
    const envelope = servers.envelopes().at(-1)!;
    expect(envelope).toMatchObject({ from: "alice@varnoke.test", to: ["bob@varnoke.test"], tls: true });
    expect(new TextDecoder().decode(envelope.data)).toContain("Subject: Now");

    const later = await controller.send(account, { to: [{ name: "Bob", address: bob.address }], subject: "Later", text: "x" }, Date.now() + 120000);
    expect(await later.done).toEqual({ sent: 0, failed: 0 });
    expect((await controller.engine.outbox()).map((o) => o.id)).toContain(later.id);
    expect(servers.envelopes().map((e) => new TextDecoder().decode(e.data)).some((t) => t.includes("Subject: Later"))).toBe(false);
  });

  it("removes the mailbox with its outbox and its password", async () => {
    await removeMailbox(controller.engine, account);
    expect((await controller.engine.outbox()).filter((o) => o.account === account.id)).toEqual([]);
    expect(await controller.store.account(account.id)).toBeNull();
    expect(await bridgeSecrets.get(secretKey.password(account.id))).toBeNull();
  });
});
