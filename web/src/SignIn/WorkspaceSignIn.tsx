/**
 * The workspace sign-in form: an e-mailed one-time code by default, or a
 * password. Its links open outside the application through the host.
 */
import { useId, useState, type FormEvent } from "react";
import { calendarAppUrl, siteHomeUrl, useHost } from "../lib/workspace/providers/host";
import { useAuth } from "../lib/workspace/providers/AuthProvider";
import { sendSignInCode, signInErrorText, verifySignInCode } from "../lib/workspace/signIn";

type Mode = "code" | "password";

const LINK = "text-brand-700 underline dark:text-brand-300";

export function WorkspaceSignIn({ compact = false }: { compact?: boolean }) {
  const host = useHost();
  const { signIn } = useAuth();
  const [mode, setMode] = useState<Mode>("code");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const errorId = useId();
  const address = email.trim().toLowerCase();

  const run = async (work: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(signInErrorText(e, fallback));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (sentTo) void run(() => verifySignInCode(sentTo, code.trim()), "That code did not work. Check it and try again.");
    else if (mode === "code")
      void run(async () => {
        await sendSignInCode(address);
        setSentTo(address);
        setCode("");
      }, "Could not send the code.");
    else void run(() => signIn(address, password), "Could not sign in with that email and password.");
  };

  const alert = error && (
    <p id={errorId} role="alert" className="text-red-700 dark:text-red-400">
      {error}
    </p>
  );

  return (
    <div className="flex flex-col gap-4 text-sm">
      <form className="flex flex-col gap-2" onSubmit={submit} aria-describedby={error ? errorId : undefined}>
        {!compact && <p>Sign in with your Varnoke account.</p>}
        {sentTo ? (
          <>
            <p>{`We sent a code to ${sentTo}. Type it here.`}</p>
            <input
              className="input"
              aria-label="Sign-in code"
              inputMode="numeric"
              autoComplete="one-time-code"
              autoFocus
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
            <div className="flex gap-2">
              <button type="submit" className="btn-primary" disabled={busy || !code.trim()}>
                Sign in
              </button>
              <button
                type="button"
                className="btn-outline"
                disabled={busy}
                onClick={() => {
                  setSentTo(null);
                  setError(null);
                }}
              >
                Back
              </button>
            </div>
          </>
        ) : (
          <>
            <input
              className="input"
              type="email"
              aria-label="Work email"
              placeholder="you@company.com"
              autoComplete="username"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            {mode === "password" && (
              <input
                className="input"
                type="password"
                aria-label="Password"
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            )}
            <button type="submit" className="btn-primary self-start" disabled={busy || !address || (mode === "password" && !password)}>
              {mode === "code" ? "Email me a sign-in code" : "Sign in"}
            </button>
            <button
              type="button"
              className="self-start underline"
              onClick={() => {
                setMode(mode === "code" ? "password" : "code");
                setError(null);
              }}
            >
              {mode === "code" ? "Use a password instead" : "Email me a code instead"}
            </button>
          </>
        )}
        {alert}
      </form>
      <p>
        No account? Varnoke is project management for teams, by invitation.{" "}
        <a href={siteHomeUrl()} className={LINK} onClick={(e) => (e.preventDefault(), host.openLink(siteHomeUrl()))}>
          See what it does
        </a>
      </p>
      <p>
        The{" "}
        <a href={calendarAppUrl()} className={LINK} onClick={(e) => (e.preventDefault(), host.openLink(calendarAppUrl()))}>
          Varnoke Calendar
        </a>{" "}
        is free and needs no account
      </p>
    </div>
  );
}
