// @vitest-environment jsdom
/**
 * The signed-in calendar page on the page's own client, against the loopback
 * stand-in of the workspace service and the test host's desktop: routes
 * that belong to the web site open there, "Only mine" filters to the user's
 * deadlines and names itself when that leaves none, an app password made
 * without a name is named for Thunderbird, and a workspace made from the
 * switcher comes with its sample space, is selected and opens its home page.
 */
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter } from "react-router";
import { WebSocket } from "ws";
import { WorkspaceProviders } from "../../App/WorkspaceProviders";
import { ToastProvider } from "../../lib/ui";
import { createWorkspaceClient, setWorkspaceClient, workspaceClient } from "../../lib/workspace/client";
import { workspaceSite } from "../../lib/workspace/providers/host";
import { useWorkspaceStandIn } from "../../../test/workspace/useStandIn";
import { CalendarTabRoot } from "../CalendarTabRoot";

const service = useWorkspaceStandIn();
const host = (globalThis as { __VARNOKE_TEST_HOST__?: { base: string; token: string } }).__VARNOKE_TEST_HOST__!;

async function opened(): Promise<string[]> {
  const answer = await fetch(`${host.base}/__test/opened`, { headers: { "x-varnoke-token": host.token } });
  return (await answer.json()) as string[];
}

beforeAll(async () => {
  const s = service();
  const ada = await s.addUser({ email: "ada@example.com", password: "ada-secret-1", fullName: "Ada Lovelace" });
  const org = await s.addWorkspace("Acme", [ada]);
  const { spaceId, listId } = await s.addList(org, "Finance");
  await s.db.query("insert into space_members (org_id, space_id, user_id) values ($1, $2, $3)", [org, spaceId, ada]);
  await s.db.query("insert into tasks (org_id, list_id, name, due_date) values ($1, $2, 'Nobody owns this', now())", [org, listId]);
  setWorkspaceClient(createWorkspaceClient({ supabaseUrl: s.url, supabaseAnonKey: s.key }, { webSocket: WebSocket }));
});

beforeEach(async () => {
  await fetch(`${host.base}/__test/opened`, { method: "DELETE", headers: { "x-varnoke-token": host.token } });
});

afterEach(async () => {
  cleanup();
  await workspaceClient().auth.signOut();
  localStorage.clear();
});

afterAll(() => setWorkspaceClient(null));

async function show(route = "/") {
  await workspaceClient().auth.signInWithPassword({ email: "ada@example.com", password: "ada-secret-1" });
  await act(async () => {
    render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
        <MemoryRouter initialEntries={[route]}>
          <ToastProvider>
            <WorkspaceProviders>
              <CalendarTabRoot />
            </WorkspaceProviders>
          </ToastProvider>
        </MemoryRouter>
      </QueryClientProvider>,
    );
  });
  await screen.findByText("1 deadline", { exact: false }, { timeout: 10_000 });
}

describe("the signed-in calendar page", () => {
  it("opens another route of the workspace on its web site and stays on the calendar", async () => {
    await show("/list/7?view=board#top");
    await waitFor(async () => expect(await opened()).toEqual([`${workspaceSite()}/list/7?view=board#top`]));
    expect(screen.getByRole("button", { name: "Nobody owns this" })).toBeTruthy();
  });

  it("with Only mine shows none of the unassigned deadlines and says how to see them", async () => {
    await show();
    fireEvent.click(screen.getByRole("checkbox", { name: "Only mine" }));
    expect(await screen.findByText('Nothing assigned to you has a due date. Untick "Only mine" to see the whole workspace.')).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Nobody owns this" })).toBeNull();
    expect(screen.getByText("No dated tasks visible to you")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Events" }));
    expect((screen.getByRole("checkbox", { name: "Only mine" }) as HTMLInputElement).disabled).toBe(true);
  });

  it("names an app password made without a name Thunderbird and shows it once", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Use Varnoke in Thunderbird or another calendar app" }));
    const panel = await screen.findByRole("region", { name: "Use Varnoke in Thunderbird or another calendar app" });
    expect((within(panel).getByRole("textbox", { name: "Username" }) as HTMLInputElement).value).toBe("ada@example.com");
    await within(panel).findByText("No app has a password yet.");
    await act(async () => fireEvent.click(within(panel).getByRole("button", { name: "Make an app password" })));
    const password = (await within(panel).findByRole("textbox", { name: "App password" })) as HTMLInputElement;
    expect(password.value.length).toBeGreaterThan(8);
    expect(within(panel).getByText("Copy it now — Varnoke keeps only a fingerprint of it and cannot show it again.")).toBeTruthy();
    const signedIn = within(panel).getByRole("region", { name: "Apps signed in" });
    await within(signedIn).findByText("Thunderbird");
    fireEvent.click(within(panel).getByRole("button", { name: "Done" }));
    expect(within(panel).queryByRole("textbox", { name: "App password" })).toBeNull();
  });

  it("creates a workspace with its sample space, selects it and opens the web site's home page", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /Acme/ }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Create workspace" }));
    const dialog = await screen.findByRole("dialog", { name: "Create a workspace" });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Workspace name" }), { target: { value: "  Bridge works " } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Create" })));
    await screen.findByRole("button", { name: /Bridge works/ }, { timeout: 10_000 });
    const made = await service().db.query<{ id: string; lists: string }>(
      "select o.id, string_agg(l.name, ',') as lists from organizations o join lists l on l.org_id = o.id where o.name = 'Bridge works' group by o.id",
    );
    expect(made.rows.map((r) => r.lists)).toEqual(["Sample list"]);
    expect(localStorage.getItem("varnoke.org")).toBe(made.rows[0]!.id);
    await waitFor(async () => expect(await opened()).toEqual([`${workspaceSite()}/home`]));
  });
});
