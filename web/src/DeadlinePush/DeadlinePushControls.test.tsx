// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ToastProvider } from "../lib/ui";
import type { DeadlinePushProvider } from "../lib/deadlinePush";
import type { CalendarLink } from "../lib/workspace/calendar";
import type { Task } from "../lib/workspace/tasks";
import { DeadlinePushControls, type DeadlinePushControlsProps } from "./DeadlinePushControls";
import { DeadlinePush } from "./DeadlinePush";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useRecordedService } from "../../test/recordingFetch";

afterEach(cleanup);

function provider(kind: "google" | "microsoft", sync: DeadlinePushProvider["sync"]) {
  return {
    provider: kind,
    label: kind === "google" ? "Google Calendar" : "Outlook Calendar",
    scopeNote: kind === "google" ? "Varnoke can only see the calendar it makes — not your own, and not your work one." : "Microsoft note",
    configured: true,
    forget: vi.fn(),
    cancelSignIn: vi.fn(),
    ensureCalendar: vi.fn(async (id: string | null) => id ?? `${kind}-new`),
    sync: vi.fn(sync),
  } satisfies DeadlinePushProvider;
}

const mine = (id: string) => ({ id, name: id, due_date: "2026-03-01T10:00:00Z", status: null, assignees: [{ id: "me" }] }) as unknown as Task;

function mount(over: Partial<DeadlinePushControlsProps>) {
  const props: DeadlinePushControlsProps = {
    orgId: "o",
    userId: "me",
    zone: "Europe/Athens",
    links: [],
    deadlines: [mine("a"), mine("b")],
    onLinksChanged: vi.fn(),
    saveLink: vi.fn(async () => {}),
    readDeadlines: async () => [mine("a"), mine("b")],
    ...over,
  };
  render(
    <ToastProvider>
      <DeadlinePushControls {...props} />
    </ToastProvider>,
  );
  return props;
}

describe("the deadline push controls", () => {
  it("say no provider is set up with the shipped settings, and read nothing from the service", async () => {
    const requests = useRecordedService(() => undefined);
    render(
      <QueryClientProvider client={new QueryClient()}>
        <ToastProvider>
          <DeadlinePush orgId="o" userId="me" />
        </ToastProvider>
      </QueryClientProvider>,
    );
    expect(screen.getByText("No calendar provider is set up for this installation")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    await new Promise((r) => setTimeout(r, 50));
    expect(requests).toEqual([]);
  });

  it("connect a provider chosen from the menu and report what the sync did, loading no script", async () => {
    const google = provider("google", async () => ({ added: 2, updated: 0, removed: 0, total: 2 }));
    const props = mount({ providers: [google, provider("microsoft", async () => ({ added: 0, updated: 0, removed: 0, total: 0 }))] });
    fireEvent.click(screen.getByRole("button", { name: "Connect a calendar" }));
    const item = screen.getByRole("menuitem", { name: /Google Calendar/ });
    expect(item.textContent).toContain("Varnoke can only see the calendar it makes");
    fireEvent.click(item);
    expect(await screen.findByText("Google Calendar — 2 added, 0 changed, 0 removed")).toBeTruthy();
    expect(google.ensureCalendar).toHaveBeenCalledWith(null, "Europe/Athens");
    expect(props.saveLink).toHaveBeenCalledWith("google", "google-new", true, 2, null);
    expect(props.onLinksChanged).toHaveBeenCalled();
    expect(document.querySelectorAll("script")).toHaveLength(0);
  });

  it("sync the enabled ones, keep the buttons off meanwhile, and stop one", async () => {
    let finish: () => void = () => {};
    const google = provider("google", () => new Promise((resolve) => (finish = () => resolve({ added: 0, updated: 0, removed: 0, total: 2 }))));
    const outlook = provider("microsoft", async () => ({ added: 0, updated: 0, removed: 0, total: 0 }));
    const links: CalendarLink[] = [
      { provider: "google", calendar_id: "g1", enabled: true, last_sync_at: new Date(Date.now() - 5 * 60_000).toISOString(), last_error: "quota" },
    ];
    const props = mount({ providers: [google, outlook], links });
    expect(screen.getByText("Synced 5 minutes ago")).toBeTruthy();
    expect(screen.getByText("Google Calendar: last sync failed — quota")).toBeTruthy();
    expect(screen.getByText(/^2 of your open deadlines go to a calendar called "Varnoke" in Google Calendar\./)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Sync now" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Sync now" }) as HTMLButtonElement).disabled).toBe(true));
    finish();
    expect(await screen.findByText("Google Calendar already up to date")).toBeTruthy();
    expect(google.ensureCalendar).toHaveBeenCalledWith("g1", "Europe/Athens");
    expect(outlook.sync).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Stop syncing" }));
    expect(screen.getByRole("menuitem", { name: "Also connect Outlook Calendar" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Stop syncing Google Calendar" }));
    expect(await screen.findByText("Disconnected. The Varnoke calendar in Google Calendar is left as it is.")).toBeTruthy();
    expect(google.forget).toHaveBeenCalled();
    expect(props.saveLink).toHaveBeenLastCalledWith("google", "g1", false, null, null);
  });

  it("cancel a sign-in still waiting for the browser", async () => {
    const google = provider("google", async () => ({ added: 0, updated: 0, removed: 0, total: 0 }));
    google.ensureCalendar.mockImplementation(
      () => new Promise((_resolve, reject) => google.cancelSignIn.mockImplementation(() => reject(new Error("The sign-in was cancelled.")))),
    );
    const props = mount({ providers: [google] });
    fireEvent.click(screen.getByRole("button", { name: "Connect Google Calendar" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(await screen.findByText("Google Calendar — The sign-in was cancelled.")).toBeTruthy();
    expect(props.saveLink).toHaveBeenCalledWith("google", "", false, null, "The sign-in was cancelled.");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });
});
