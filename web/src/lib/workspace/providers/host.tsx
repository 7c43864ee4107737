/**
 * What the mail side offers to the workspace screens that it embeds (the open
 * e-mail, opening links, adding to the calendar), and the addresses of the
 * workspace's web pages.
 */
import { createContext, useContext, type ReactNode } from "react";
import { appBaseUrl } from "../../config/runtimeConfig";

/** The open e-mail as the embedding program hands it over; its shape belongs to the email-to-task dialog. */
export type MailHostItem = unknown;

export interface MailHost<Item = MailHostItem> {
  /** Shown to the user. */
  name: string;
  /** Shown when there is no e-mail. */
  noEmail: string;
  read(): Promise<Item | null>;
  openLink(url: string): void;
  addToCalendar(url: string): Promise<void>;
  close?(): void;
  pickFiles?(): Promise<File[]>;
}

const HostContext = createContext<MailHost<never> | null>(null);

export function HostProvider<Item>({ host, children }: { host: MailHost<Item>; children?: ReactNode }) {
  return <HostContext.Provider value={host as MailHost<never>}>{children}</HostContext.Provider>;
}

export function useHost<Item = MailHostItem>(): MailHost<Item> {
  const host = useContext(HostContext);
  if (!host) throw new Error("No mail program: wrap the page in <HostProvider>.");
  return host as MailHost<Item>;
}

/** The workspace's web site, without a trailing slash. */
export const workspaceSite = (): string => appBaseUrl().replace(/\/+$/, "");
export const taskPageUrl = (taskId: string): string => `${workspaceSite()}/task/${encodeURIComponent(taskId)}`;
export const calendarAppUrl = (): string => `${workspaceSite()}/calendarapp/`;
export const siteHomeUrl = (): string => `${workspaceSite()}/`;
export const signInLinkTarget = (): string => `${workspaceSite()}/home`;
