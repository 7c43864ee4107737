/** The namespace prefix each server account keeps its own folders under, as the folder lists place them. */
import { LOCAL_ID } from "../lib/accounts/account";
import { appController } from "../lib/controller/accessor";
import type { MailFolder } from "../lib/store/types";
import { listedPrefix } from "./folders";

/**
 * One account's prefix: the one its last pass learned, else the one its
 * folder rows show (see listedPrefix); "" for this computer.
 */
export async function accountPrefix(accountId: string, folders: readonly MailFolder[]): Promise<string> {
  if (accountId === LOCAL_ID) return "";
  const learned = await appController().store.accountNamespace(accountId);
  return learned?.prefix ?? listedPrefix(folders.filter((f) => f.account === accountId));
}

/** The prefixes of the accounts that have one, by account id. */
export async function accountPrefixes(accounts: readonly { id: string }[], folders: readonly MailFolder[]): Promise<Record<string, string>> {
  const found = await Promise.all(accounts.map(async (a) => [a.id, await accountPrefix(a.id, folders)] as const));
  return Object.fromEntries(found.filter(([, prefix]) => prefix !== ""));
}
