/** The signed-out calendar's invitation to the workspace service: its site, and a waiting list by e-mail. */
import { useState } from "react";
import { appBaseUrl } from "../lib/config/runtimeConfig";
import { appController } from "../lib/controller/accessor";
import { workspaceClient } from "../lib/workspace/client";

const BAD_ADDRESS = "That email did not go through. Check it and try again.";

/** Whether a typed address looks like one: something, "@", something, ".", and two characters or more. */
export function waitlistAddressOk(text: string): boolean {
  return /^\S+@\S+\.\S{2,}$/.test(text.trim());
}

/** Puts an address on the waiting list; an address already there counts as added. */
export async function joinWaitlist(email: string): Promise<void> {
  const { error } = await workspaceClient().from("waitlist").insert({ email, source: "calendar-app", segment: "calendar" });
  if (error && error.code !== "23505") throw new Error(BAD_ADDRESS);
}

export function WaitlistBox() {
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const [busy, setBusy] = useState(false);
  const send = async () => {
    const address = email.trim();
    if (!waitlistAddressOk(address)) return setError(BAD_ADDRESS);
    setBusy(true);
    try {
      await joinWaitlist(address);
      setDone(true);
    } catch {
      setError(BAD_ADDRESS);
    } finally {
      setBusy(false);
    }
  };
  const site = `${appBaseUrl().replace(/\/+$/, "")}/`;
  return (
    <section aria-labelledby="waitlist-heading" className="flex flex-col gap-2 rounded-md border border-line p-3 text-sm">
      <h3 id="waitlist-heading" className="font-medium">
        Plan projects with your team
      </h3>
      <p className="text-xs text-muted">Varnoke keeps your team’s tasks, deadlines, leave and chat in one place, and its deadlines appear right here, beside your own calendars.</p>
      <a
        href={site}
        className="self-start text-xs text-brand-700 underline dark:text-brand-300"
        onClick={(e) => {
          // The site opens in the user's browser; the page's own "/" in a new window would go nowhere.
          e.preventDefault();
          if (/^https?:\/\//i.test(site)) void appController().openUrl(site).catch(() => {});
        }}
      >
        See what Varnoke does
      </a>
      {done ? (
        <p role="status">Thanks, we’ll be in touch.</p>
      ) : (
        <form
          className="flex flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void send();
          }}
        >
          <input
            className="input"
            type="email"
            aria-label="Your email"
            placeholder="Your email"
            value={email}
            onChange={(e) => {
              setEmail(e.target.value);
              setError(null);
            }}
          />
          {error && (
            <p role="alert" className="text-xs text-red-700 dark:text-red-400">
              {error}
            </p>
          )}
          <button type="submit" className="btn-outline self-start" disabled={busy}>
            Tell me
          </button>
        </form>
      )}
    </section>
  );
}
