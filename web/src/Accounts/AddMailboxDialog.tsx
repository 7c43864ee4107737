/**
 * Adding a mailbox: the address is looked up first (a provider's preset or
 * the domain's autoconfiguration), then the password is tried on both
 * servers. A certificate the system does not trust can be trusted here, one
 * certificate at a time; Microsoft addresses sign in in the browser instead.
 */
import { useEffect, useRef, useState } from "react";
import { ExternalLink } from "lucide-react";
import { offlineChoices, type MailAccount, type OfflineChoice, type ServerSettings } from "../lib/accounts/account";
import { clientIdFor } from "../lib/accounts/oauth";
import type { LookedUp } from "../lib/accounts/presets";
import { appController, errorText } from "../lib/controller/accessor";
import { CertificateError } from "../lib/net/certificate";
import { Modal, Spinner, useToast } from "../lib/ui";
import { ServerFields } from "./ServerFields";

export interface AddMailboxDialogProps {
  onClose: () => void;
  /** Called with the new account's id once it is stored. */
  onAdded: (id: string) => void;
}

const VALID_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Whether the typed address can be looked up. */
export function validAddress(typed: string): boolean {
  return VALID_ADDRESS.test(typed.trim());
}

/** A fingerprint as pairs of hexadecimal digits joined by ":". */
export function fingerprintPairs(hex: string): string {
  return (hex.match(/.{1,2}/g) ?? []).join(":");
}

const BROWSER_WAIT = "Waiting for you to sign in, in your browser…";

export function AddMailboxDialog({ onClose, onAdded }: AddMailboxDialogProps) {
  const toast = useToast();
  const [address, setAddress] = useState("");
  const [name, setName] = useState("");
  const [password, setPassword] = useState("");
  const [preset, setPreset] = useState<LookedUp | null>(null);
  const [imap, setImap] = useState<ServerSettings | null>(null);
  const [smtp, setSmtp] = useState<ServerSettings | null>(null);
  const [showServers, setShowServers] = useState(false);
  const [offline, setOffline] = useState<OfflineChoice>("year");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [certificate, setCertificate] = useState<CertificateError | null>(null);
  const [trusted, setTrusted] = useState<string | null>(null);
  // Refs, so a second Enter before the state settles starts nothing twice.
  const running = useRef(false);
  // The warning box and the error appear below the fields: bring them into sight.
  const notice = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (certificate != null || error != null) notice.current?.scrollIntoView?.({ block: "nearest" });
  }, [certificate, error]);

  const lookedUp = preset != null;
  const microsoft = preset?.provider === "microsoft";
  const valid = validAddress(address);
  const microsoftReady = clientIdFor("microsoft") !== "";

  const close = () => {
    if (busy != null && busy !== BROWSER_WAIT) return;
    onClose();
  };

  async function step<T>(text: string, work: () => Promise<T>): Promise<void> {
    if (running.current) return;
    running.current = true;
    setError(null);
    setBusy(text);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(null);
    }
  }

  const lookup = () => {
    if (!valid || lookedUp) return;
    void step("Looking up the servers…", async () => {
      const typed = address.trim();
      let found: LookedUp | null;
      try {
        found = await appController().lookupServers(typed);
      } catch (e) {
        setError(errorText(e));
        return;
      }
      if (found == null) {
        setError("That does not look like an email address.");
        return;
      }
      const username = typed.toLowerCase();
      setPreset(found);
      setImap({ ...found.imap, username });
      setSmtp({ ...found.smtp, username });
    });
  };

  const announce = (account: MailAccount) => {
    const controller = appController();
    controller.changed();
    toast(`${account.address} added — downloading your mail`);
    onAdded(account.id);
    void controller
      .sync(account)
      .then(() => controller.watch())
      .catch(() => {});
    onClose();
  };

  const add = (pin: string | null = trusted) => {
    if (imap == null || smtp == null) return;
    void step("Signing in…", async () => {
      try {
        const account = await appController().addPasswordMailbox({ address, name, password, imap, smtp, offline, pin });
        announce(account);
      } catch (e) {
        if (e instanceof CertificateError) setCertificate(e);
        else setError(errorText(e));
      }
    });
  };

  const trust = () => {
    if (certificate == null) return;
    const fingerprint = certificate.fingerprint;
    setTrusted(fingerprint);
    setCertificate(null);
    add(fingerprint);
  };

  const signInWithMicrosoft = () => {
    void step(BROWSER_WAIT, async () => {
      try {
        const hint = valid ? address.trim() : undefined;
        const account = await appController().addProviderMailbox("microsoft", name, offline, hint);
        announce(account);
      } catch (e) {
        setError(errorText(e));
      }
    });
  };

  const passwordLabel = preset?.appPasswordHelp ? "App password" : "Password";

  const footer = (
    <>
      {busy != null && (
        <span className="mr-auto flex items-center gap-2 text-sm text-muted" role="status">
          <Spinner />
          {busy}
        </span>
      )}
      <button type="button" className="btn-ghost" onClick={onClose} disabled={busy != null && busy !== BROWSER_WAIT}>
        Cancel
      </button>
      {!lookedUp && (
        <button type="button" className="btn-primary" onClick={lookup} disabled={!valid || busy != null}>
          Continue
        </button>
      )}
      {lookedUp && !microsoft && (
        <button type="button" className="btn-primary" onClick={() => add()} disabled={password === "" || busy != null}>
          Add mailbox
        </button>
      )}
    </>
  );

  return (
    <Modal
      open
      onClose={close}
      dismissible={busy == null}
      title="Add a mailbox"
      description="Your password is kept in this computer's keychain. Your mail comes straight here and goes nowhere else."
      footer={footer}
    >
      <div className="space-y-3">
        <label className="block">
          <span className="t-meta mb-1 block">Email address</span>
          <input
            className="input"
            type="email"
            autoFocus
            value={address}
            readOnly={lookedUp}
            aria-readonly={lookedUp || undefined}
            autoComplete="email"
            spellCheck={false}
            onChange={(e) => setAddress(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                lookup();
              }
            }}
          />
        </label>
        <label className="block">
          <span className="t-meta mb-1 block">Your name, as people see it</span>
          <input className="input" value={name} autoComplete="name" onChange={(e) => setName(e.target.value)} />
        </label>

        {microsoft && (
          <div className="rounded-field border border-line bg-surface-sunken p-3 text-sm">
            <p>Microsoft accounts sign in through Microsoft's own page, in your browser.</p>
            {!microsoftReady && <p className="t-meta mt-1">Signing in with Microsoft is not set up in this version yet.</p>}
            <button
              type="button"
              className="btn-primary mt-2"
              onClick={signInWithMicrosoft}
              disabled={busy != null || !microsoftReady}
            >
              Sign in with Microsoft
            </button>
          </div>
        )}

        {lookedUp && !microsoft && (
          <>
            <label className="block">
              <span className="t-meta mb-1 block">{passwordLabel}</span>
              <input
                className="input"
                type="password"
                autoFocus
                value={password}
                autoComplete="current-password"
                onChange={(e) => setPassword(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    if (password !== "") add();
                  }
                }}
              />
            </label>
            {preset.appPasswordHelp && (
              <p className="t-meta">
                {preset.provider === "google" ? "Gmail" : "This provider"}
                {" needs an app password: a separate password made for one app, so your real one is never typed here. "}
                <button
                  type="button"
                  className="inline-flex items-center gap-0.5 text-brand-600 underline-offset-2 hover:underline dark:text-brand-300"
                  onClick={() => void appController().openUrl(preset.appPasswordHelp!).catch(() => {})}
                >
                  Make one <ExternalLink size={12} aria-hidden="true" />
                </button>
                {preset.provider === "google" && " (needs 2-Step Verification on)."}
              </p>
            )}
            <div className="flex items-baseline gap-2">
              <button
                type="button"
                className="text-sm text-brand-600 underline-offset-2 hover:underline dark:text-brand-300"
                aria-expanded={showServers}
                onClick={() => setShowServers((s) => !s)}
              >
                {showServers ? "Hide server settings" : "Server settings"}
              </button>
              <span className="t-micro">{preset.source === "autoconfig" ? "from your provider" : imap?.host}</span>
            </div>
            {showServers && imap && smtp && (
              <div className="space-y-2">
                <ServerFields label="Incoming (IMAP)" value={imap} onChange={setImap} />
                <ServerFields label="Outgoing (SMTP)" value={smtp} onChange={setSmtp} />
                <p className="t-micro">cPanel and Plesk: usually mail.yourdomain, 993 and 465, with the full address as the user name.</p>
              </div>
            )}
          </>
        )}

        {lookedUp && (
          <fieldset>
            <legend className="t-meta mb-1">Keep on this computer</legend>
            <div className="space-y-1">
              {offlineChoices.map((c) => (
                <label key={c.value} className="flex items-start gap-2 text-sm">
                  <input
                    type="radio"
                    name="keep"
                    className="mt-1"
                    checked={offline === c.value}
                    onChange={() => setOffline(c.value)}
                  />
                  <span>
                    <b className="font-semibold">{c.label}</b> — <span className="text-muted">{c.hint}</span>
                  </span>
                </label>
              ))}
            </div>
          </fieldset>
        )}

        <div ref={notice} className="space-y-3">
          {certificate && (
            <div role="alert" className="rounded-field border border-amber-400/60 bg-amber-50 p-3 text-sm text-amber-950 dark:bg-amber-950/40 dark:text-amber-100">
              <p className="font-semibold">{certificate.host} shows a certificate this computer does not trust</p>
              <p className="mt-1">
                Many small hosts use one made for the server's own name rather than your domain. If you expected that — your host
                told you the server name — you can trust this one certificate. Nothing was sent.
              </p>
              <p className="mt-2 break-all font-mono text-xs" aria-label="Certificate fingerprint">
                {fingerprintPairs(certificate.fingerprint)}
              </p>
              <div className="mt-2 flex gap-2">
                <button type="button" className="btn-primary" onClick={trust} disabled={busy != null}>
                  Trust this certificate
                </button>
                <button type="button" className="btn-outline" onClick={() => setCertificate(null)} disabled={busy != null}>
                  Don't
                </button>
              </div>
            </div>
          )}

          {error && (
            <p role="alert" className="text-sm text-red-600 dark:text-red-400">
              {error}
            </p>
          )}
        </div>
      </div>
    </Modal>
  );
}
