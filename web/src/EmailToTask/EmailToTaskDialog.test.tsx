// @vitest-environment jsdom
/**
 * The email-to-task dialog over a recording service: what it sends, and
 * when. Nothing of the message goes out before the user presses the
 * button, and a file over the limit never goes out at all.
 */
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ParsedMessage } from "../lib/mime/parseMessage";
import type { MessageRow } from "../lib/store/types";
import { deviceCalendar } from "../lib/calendar/deviceCalendar";
import { ToastProvider } from "../lib/ui";
import { workspaceClient, setWorkspaceClient } from "../lib/workspace/client";
import { useRecordedService, type CannedAnswer, type RecordedRequest } from "../../test/recordingFetch";
import { AuthProvider } from "../lib/workspace/providers/AuthProvider";
import { EmailToTaskDialog } from "./EmailToTaskDialog";

const SECRET = "the-quarterly-numbers-are-secret";
const LIMIT = 26_214_400;

const row = {
  id: 7,
  subject: "RE: [EXTERNAL] Q3 budget",
  from_name: "Ann Lee",
  from_addr: "ann@example.org",
  date: Date.UTC(2025, 2, 3, 9, 5),
  invite: null,
} as unknown as MessageRow;

function parsed(extra: Partial<ParsedMessage> = {}): ParsedMessage {
  return {
    html: null,
    composeHtml: null,
    text: `Numbers attached: ${SECRET}.\nJoin https://us02web.zoom.us/j/555?pwd=x\n\nOn Mon, Bob wrote:\n> older`,
    blockedImages: 0,
    attachments: [
      { filename: "small.pdf", mimeType: "application/pdf", bytes: new TextEncoder().encode("%PDF small"), inline: false, contentId: null },
      { filename: "huge.bin", mimeType: "application/octet-stream", bytes: new Uint8Array(LIMIT + 1), inline: false, contentId: null },
      { filename: "logo.png", mimeType: "image/png", bytes: new Uint8Array(3), inline: true, contentId: "logo" },
    ],
    replyTo: [],
    to: [],
    cc: [],
    references: [],
    messageId: null,
    headers: {},
    ...extra,
  };
}

const raw = new TextEncoder().encode(`Subject: Q3 budget\r\n\r\n${SECRET}\r\n`);

const SESSION = {
  access_token: "access",
  refresh_token: "refresh",
  token_type: "bearer",
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: { id: "u1", aud: "authenticated", email: "me@acme.test", app_metadata: {}, user_metadata: {}, created_at: "" },
};

interface Options {
  workspaces?: { id: string; name: string }[];
  failUpload?: string;
}

/** The service's answers: one workspace with a space of two lists, and whatever is written echoed back. */
function service(options: Options = {}) {
  const workspaces = options.workspaces ?? [{ id: "org1", name: "Acme" }];
  return (r: RecordedRequest): CannedAnswer | undefined => {
    const body = (r.body ?? {}) as Record<string, unknown>;
    if (r.path === "/auth/v1/token") return { body: SESSION };
    if (r.path === "/rest/v1/org_members") return { body: workspaces.map((o) => ({ role: "member", organizations: o })) };
    if (r.path === "/rest/v1/spaces") return { body: [{ id: "s1", name: "Ops" }, { id: "s2", name: "Empty" }] };
    if (r.path === "/rest/v1/folders") return { body: [{ id: "f1", name: "Money" }] };
    if (r.path === "/rest/v1/lists")
      return {
        body: [
          { id: "l1", name: "Inbox", space_id: "s1", folder_id: null },
          { id: "l2", name: "Billing", space_id: "s1", folder_id: "f1" },
        ],
      };
    if (r.path === "/rest/v1/tasks" && r.method === "POST") return { body: { id: "t1", ref: 12, ...body } };
    if (r.path === "/rest/v1/rpc/search_tasks")
      return { body: [{ id: "t9", ref: 40, name: "Budget review", space_name: "Ops", list_name: "Inbox", status_name: "Doing" }] };
    if (r.path === "/rest/v1/comments") return { body: { id: "c1", ...body, author: null } };
    if (r.path.startsWith("/storage/v1/object/attachments/")) {
      if (options.failUpload && r.path.endsWith(options.failUpload)) return { status: 500, body: { message: "disk full" } };
      return { body: { Key: r.path, Id: "o1" } };
    }
    if (r.path === "/rest/v1/attachments") return { body: { id: "a1", ...body } };
    return undefined;
  };
}

let requests: RecordedRequest[];
const onClose = vi.fn();

async function open(options: Options & { signedIn?: boolean; message?: ParsedMessage } = {}) {
  requests = useRecordedService(service(options));
  if (options.signedIn !== false) await workspaceClient().auth.signInWithPassword({ email: "me@acme.test", password: "pw" });
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  await act(async () => {
    render(
      <QueryClientProvider client={queries}>
        <ToastProvider>
          <AuthProvider>
            <EmailToTaskDialog row={row} parsed={options.message ?? parsed()} raw={raw} onClose={onClose} />
          </AuthProvider>
        </ToastProvider>
      </QueryClientProvider>,
    );
  });
}

/** Every request so far, as the text the service could read. */
const sentText = () => requests.map((r) => `${r.path} ${r.query} ${typeof r.body === "string" ? r.body : JSON.stringify(r.body ?? "")}`).join("\n");
const uploads = () => requests.filter((r) => r.path.startsWith("/storage/v1/object/attachments/")).map((r) => r.path.replace(/^.*\/[0-9a-f-]{36}-/, ""));

beforeEach(() => {
  localStorage.clear();
  onClose.mockReset();
});

afterEach(() => {
  cleanup();
  workspaceClient().auth.stopAutoRefresh();
  setWorkspaceClient(null);
});

describe("a new task from the message", () => {
  it("sends nothing of the message before Create task, then the task, the .eml and the small attachment", async () => {
    await open();
    await screen.findByRole("option", { name: "Money › Billing" });
    const list = screen.getByRole("combobox", { name: "List" });
    // The space without lists is not offered, and one workspace needs no choice.
    expect(within(list).queryByRole("group", { name: "Empty" })).toBeNull();
    expect(screen.queryByRole("combobox", { name: "Workspace" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "Task" }) as HTMLInputElement).value).toBe("Q3 budget");
    const huge = screen.getByRole("checkbox", { name: /huge\.bin/ }) as HTMLInputElement;
    expect([huge.checked, huge.disabled]).toEqual([false, true]);
    expect(screen.getByText("over 25 MB")).toBeTruthy();
    expect(screen.queryByRole("checkbox", { name: /logo\.png/ })).toBeNull();

    fireEvent.change(list, { target: { value: "l2" } });
    fireEvent.change(screen.getByLabelText(/Due/), { target: { value: "2025-04-01" } });
    fireEvent.click(huge);
    expect(sentText()).not.toContain(SECRET);
    expect(sentText()).not.toContain("Q3 budget");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create task" })));
    await screen.findByText("#12 Q3 budget");
    const insert = requests.find((r) => r.path === "/rest/v1/tasks" && r.method === "POST")!;
    expect(insert.body).toMatchObject({
      org_id: "org1",
      list_id: "l2",
      name: "Q3 budget",
      due_date: new Date(2025, 3, 1).toISOString(),
    });
    const description = (insert.body as { description: string }).description;
    expect(description).toMatch(/^From: Ann Lee <ann@example\.org>\nDate: .+\nSubject: RE: \[EXTERNAL\] Q3 budget\n\nNumbers attached/);
    expect(description).not.toContain("older");
    expect(uploads()).toEqual(["RE__EXTERNAL__Q3_budget.eml", "small.pdf"]);
    expect(sentText()).not.toContain("huge.bin");
    expect(screen.getByText("Ops › Money › Billing")).toBeTruthy();
    expect(screen.getByText("Attached RE [EXTERNAL] Q3 budget.eml")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("varnoke.thunderbird.last")!)).toEqual({ org: "org1", list: "l2" });
  });

  it("lists a failed upload in red and still tries the next one", async () => {
    await open({ failUpload: ".eml" });
    await screen.findByRole("option", { name: "Inbox" });
    fireEvent.change(screen.getByRole("combobox", { name: "List" }), { target: { value: "l1" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create task" })));
    await screen.findByText("Could not attach RE [EXTERNAL] Q3 budget.eml");
    expect(screen.getByText("Attached small.pdf")).toBeTruthy();
  });

  it("offers the remembered workspace and list, and a workspace choice only with two", async () => {
    localStorage.setItem("varnoke.thunderbird.last", JSON.stringify({ org: "org2", list: "l2" }));
    await open({ workspaces: [{ id: "org1", name: "Acme" }, { id: "org2", name: "Beta" }] });
    const workspace = await screen.findByRole("combobox", { name: "Workspace" });
    expect((workspace as HTMLSelectElement).value).toBe("org2");
    await waitFor(() => expect((screen.getByRole("combobox", { name: "List" }) as HTMLSelectElement).value).toBe("l2"));
  });
});

describe("adding to a task that exists", () => {
  it("finds the task, asks for something to add, then posts the comment", async () => {
    await open();
    fireEvent.click(await screen.findByRole("tab", { name: "Add to a task" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Find a task by name or number" }), { target: { value: "bu" } });
    fireEvent.click(await screen.findByRole("button", { name: /#40 Budget review/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Add a comment with what the email says" }));
    fireEvent.click(screen.getByRole("checkbox", { name: /The email itself/ }));
    fireEvent.click(screen.getByRole("checkbox", { name: /small\.pdf/ }));
    fireEvent.click(screen.getByRole("button", { name: "Add to #40" }));
    expect(screen.getByRole("alert").textContent).toBe("Choose something to add: a comment or a file.");
    expect(sentText()).not.toContain(SECRET);

    fireEvent.click(screen.getByRole("checkbox", { name: "Add a comment with what the email says" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add to #40" })));
    await screen.findByText(/^Comment added: Email from Ann Lee, .+: RE: \[EXTERNAL\] Q3 budget$/);
    const comment = requests.find((r) => r.path === "/rest/v1/comments")!;
    expect(comment.body).toMatchObject({ org_id: "org1", task_id: "t9", user_id: "u1" });
    expect((comment.body as { body: string }).body).toContain(SECRET);
    expect(uploads()).toEqual([]);
  });
});

describe("signing in and meetings", () => {
  it("asks a signed-out user to sign in, then offers the forms", async () => {
    await open({ signedIn: false });
    fireEvent.click(await screen.findByRole("button", { name: "Use a password instead" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Work email" }), { target: { value: " Me@Acme.test " } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign in" })));
    expect(await screen.findByRole("tab", { name: "New task" })).toBeTruthy();
    expect(requests.find((r) => r.path === "/auth/v1/token")?.body).toMatchObject({ email: "me@acme.test" });
    expect(screen.getByText("me@acme.test")).toBeTruthy();
  });

  it("saves the meeting in the device calendar and closes", async () => {
    await open();
    expect(screen.getByText("Zoom meeting link")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add to Varnoke Calendar" })));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const saved = (await deviceCalendar().events()).find((e) => e.location === "https://us02web.zoom.us/j/555?pwd=x");
    expect(saved).toMatchObject({ title: "Q3 budget", allDay: false, reminder: 15, notes: "Zoom link from Ann Lee, “RE: [EXTERNAL] Q3 budget”." });
    expect(saved!.end > saved!.start).toBe(true);
  });

  it("offers no meeting for a message that carries an invitation", async () => {
    const invite = { filename: "invite.ics", mimeType: "text/calendar", bytes: new Uint8Array(1), inline: false, contentId: null };
    await open({ message: parsed({ attachments: [invite] }) });
    await screen.findByRole("tab", { name: "New task" });
    expect(screen.queryByText("Zoom meeting link")).toBeNull();
  });
});
