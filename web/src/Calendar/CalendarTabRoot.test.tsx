// @vitest-environment jsdom
/** The Calendar tab's root by sign-in state: the device calendar with a way to sign in, and the device calendar for a member of no workspace. */
import "fake-indexeddb/auto";
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { WorkspaceProviders } from "../App/WorkspaceProviders";
import { ToastProvider } from "../lib/ui";
import { setWorkspaceClient, workspaceClient } from "../lib/workspace/client";
import { useRecordedService } from "../../test/recordingFetch";
import { CalendarTabRoot } from "./CalendarTabRoot";

const SESSION = {
  access_token: "access",
  refresh_token: "refresh",
  token_type: "bearer",
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: "u1", aud: "authenticated", email: "me@acme.test", app_metadata: {}, user_metadata: {}, created_at: "" },
};

async function show(signedIn: boolean) {
  useRecordedService((r) => (r.path === "/auth/v1/token" ? { body: SESSION } : undefined));
  if (signedIn) await workspaceClient().auth.signInWithPassword({ email: "me@acme.test", password: "pw" });
  await act(async () => {
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <MemoryRouter>
          <ToastProvider>
            <WorkspaceProviders>
              <CalendarTabRoot />
            </WorkspaceProviders>
          </ToastProvider>
        </MemoryRouter>
      </QueryClientProvider>,
    );
  });
}

afterEach(() => {
  cleanup();
  workspaceClient().auth.stopAutoRefresh();
  setWorkspaceClient(null);
  localStorage.clear();
});

describe("the Calendar tab's root", () => {
  it("signed out, shows the device calendar and a sign-in page to go to and back from", async () => {
    await show(false);
    const signIn = await screen.findByRole("button", { name: "Sign in to Varnoke" });
    expect(signIn.title).toBe("Add your Varnoke deadlines and leave to this calendar");
    expect(await screen.findByRole("radiogroup", { name: "Calendar view" })).toBeTruthy();
    fireEvent.click(signIn);
    expect(screen.getByText("Signing in adds your Varnoke deadlines and your team's leave to this calendar. Your own events stay on this computer.")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Work email" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to your calendar" }));
    expect(await screen.findByRole("button", { name: "Sign in to Varnoke" })).toBeTruthy();
  });

  it("signed in without a workspace, shows the device calendar alone", async () => {
    await show(true);
    expect(await screen.findByRole("radiogroup", { name: "Calendar view" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sign in to Varnoke" })).toBeNull();
    expect(screen.queryByRole("radiogroup", { name: "Show" })).toBeNull();
  });
});
