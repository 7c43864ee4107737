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
  // A user of this file's own: other files share the store and use the default users.
  servers = await startMailServers({ users: [{ user: "carl", password: "carl-secret-4" }] });
  await controller.store.init();
  const carl = servers.users[2]!;
  account = await addPasswordMailbox(controller.engine, {
    address: carl.address,
    name: "Carl",
    password: carl.password,
    imap: { host: servers.imap.host, port: servers.imap.tlsPort, security: "tls", username: carl.user },
    smtp: { host: servers.smtp.host, port: servers.smtp.port, security: "starttls", username: carl.user },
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
    expect(envelope).toMatchObject({ from: "carl@varnoke.test", to: ["bob@varnoke.test"], tls: true });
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
