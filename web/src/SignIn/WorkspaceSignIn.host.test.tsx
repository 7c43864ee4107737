// @vitest-environment jsdom
// The sign-in form against the loopback stand-in of the workspace service.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { WorkspaceProviders } from "../App/WorkspaceProviders";
import { useWorkspaceStandIn } from "../../test/workspace/useStandIn";
import { ToastProvider } from "../lib/ui/Toast";
import { createWorkspaceClient, setWorkspaceClient, workspaceClient } from "../lib/workspace/client";
import { useAuth } from "../lib/workspace/providers/AuthProvider";
import { calendarAppUrl, HostProvider, signInLinkTarget, type MailHost } from "../lib/workspace/providers/host";
import { NO_ACCOUNT } from "../lib/workspace/signIn";
import { WorkspaceSignIn } from "./WorkspaceSignIn";

const service = useWorkspaceStandIn();
const opened: string[] = [];
const host: MailHost = {
  name: "Varnoke Mail",
  noEmail: "Open an email first.",
  read: async () => null,
  openLink: (url) => void opened.push(url),
  addToCalendar: async () => {},
};

beforeAll(async () => {
  const s = service();
  await s.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  await s.addUser({ email: "bob@example.com", password: "bob-secret-1", fullName: "Bob Byte" });
  setWorkspaceClient(createWorkspaceClient({ supabaseUrl: s.url, supabaseAnonKey: s.key }, { webSocket: WebSocket }));
});

afterEach(async () => {
  cleanup();
  await workspaceClient().auth.signOut();
});

afterAll(() => setWorkspaceClient(null));

function Who() {
  const { user } = useAuth();
  return <p>{user ? `Signed in as ${user.full_name}` : "Nobody signed in"}</p>;
}

function mount() {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <ToastProvider>
        <WorkspaceProviders>
          <HostProvider host={host}>
            <Who />
            <WorkspaceSignIn />
          </HostProvider>
        </WorkspaceProviders>
      </ToastProvider>
    </QueryClientProvider>,
  );
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("workspace sign-in form", () => {
  it("sends a code to the trimmed, lower-cased address; a wrong code, or asking again at once, says why", async () => {
    mount();
    await screen.findByText("Nobody signed in");
    type("Work email", "  Ada@Example.com ");
    press("Email me a sign-in code");
    await screen.findByText("We sent a code to ada@example.com. Type it here.");
    const sent = service().sentCodes.at(-1)!;
    expect([sent.email, sent.redirectTo]).toEqual(["ada@example.com", signInLinkTarget()]);

    type("Sign-in code", "000000" === sent.code ? "111111" : "000000");
    press("Sign in");
    expect((await screen.findByRole("alert")).textContent).toBe("Token has expired or is invalid");
    press("Back");
    press("Email me a sign-in code");
    expect((await screen.findByRole("alert")).textContent).toBe("A code was just sent. Give it a minute before asking for another.");

  });

  it("types the code to sign in, and tells an address without an account that it has none", async () => {
    mount();
    await screen.findByText("Nobody signed in");
    type("Work email", "eve@example.com");
    press("Email me a sign-in code");
    expect((await screen.findByRole("alert")).textContent).toBe(NO_ACCOUNT);
    type("Work email", "bob@example.com");
    press("Email me a sign-in code");
    await screen.findByText("We sent a code to bob@example.com. Type it here.");
    type("Sign-in code", ` ${service().codeFor("bob@example.com")} `);
    press("Sign in");
    await screen.findByText("Signed in as Bob Byte");
  });

  it("signs in with a password, shows the service's refusal, and opens its links through the host", async () => {
    mount();
    await screen.findByText("Nobody signed in");
    press("Use a password instead");
    type("Work email", "ada@example.com");
    type("Password", "wrong");
    press("Sign in");
    expect((await screen.findByRole("alert")).textContent).toBe("Invalid login credentials");
    type("Password", "ada-secret-1");
    press("Sign in");
    await screen.findByText("Signed in as Ada Lovelace");
    fireEvent.click(screen.getByRole("link", { name: "Varnoke Calendar" }));
    expect(opened).toEqual([calendarAppUrl()]);
  });
});
