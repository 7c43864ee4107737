/** What the IMAP server itself holds, read by Python's imaplib (a peer independent of the app). */
import { execFileSync } from "node:child_process";
import type { MailServers, MailUser } from "../../test/mailServers";

const SCRIPT = new URL("./imapPeer.py", import.meta.url).pathname;

function ask<T>(servers: MailServers, user: MailUser, request: Record<string, string>): T {
  const input = JSON.stringify({ host: servers.imap.host, port: servers.imap.tlsPort, ca: servers.caPem, user: user.user, password: user.password, ...request });
  return JSON.parse(execFileSync("/usr/bin/python3", [SCRIPT], { input, encoding: "utf8" })) as T;
}

/** The mailbox names the server lists, sorted. */
export function imapFolders(servers: MailServers, user: MailUser): string[] {
  return ask(servers, user, { ask: "list" });
}

/** The Subject lines of a mailbox, in UID order; empty when it does not exist. */
export function imapSubjects(servers: MailServers, user: MailUser, mailbox: string): string[] {
  return ask(servers, user, { ask: "subjects", mailbox });
}

/** Makes a mailbox on the server. */
export function imapCreate(servers: MailServers, user: MailUser, mailbox: string): boolean {
  return ask(servers, user, { ask: "create", mailbox });
}
