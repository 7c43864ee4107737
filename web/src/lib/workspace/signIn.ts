/** The e-mailed sign-in code, and the texts sign-in failures are shown with. */
import { errorText } from "../errors/errorText";
import { workspaceClient } from "./client";
import { signInLinkTarget } from "./providers/host";
import { WorkspaceError } from "./result";

/** Asks the service to e-mail a one-time code; no account is made for an unknown address. */
export async function sendSignInCode(email: string): Promise<void> {
  const { error } = await workspaceClient().auth.signInWithOtp({
    email,
    options: { shouldCreateUser: false, emailRedirectTo: signInLinkTarget() },
  });
  if (error) throw new WorkspaceError(error);
}

export async function verifySignInCode(email: string, code: string): Promise<void> {
  const { error } = await workspaceClient().auth.verifyOtp({ email, token: code, type: "email" });
  if (error) throw new WorkspaceError(error);
}

export const NO_ACCOUNT = "That address has no Varnoke account. Varnoke is by invitation: ask your workspace admin.";
export const CODE_JUST_SENT = "A code was just sent. Give it a minute before asking for another.";

/**
 * What a sign-in failure reads as. An address without an account also shows
 * as "Signups not allowed for otp", the service's own answer when no account
 * may be made for a code.
 */
export function signInErrorText(e: unknown, fallback: string): string {
  const text = errorText(e);
  if (/not_invited|Database error saving new user|unexpected_failure|Signups not allowed for otp/.test(text)) return NO_ACCOUNT;
  if (/rate|limit|seconds/i.test(text)) return CODE_JUST_SENT;
  return text || fallback;
}
