import { afterEach, describe, expect, it } from "vitest";
import { setWorkspaceClient } from "./client";
import { attachmentMimeType, attachmentPath, attachmentUrl, deleteAttachment, uploadTaskFile, type Attachment } from "./files";
import { listWorkspaces, logClientError, orgSettings, workspaceTree } from "./workspaces";
import { useRecordedService, type RecordedRequest } from "../../../test/recordingFetch";

const useService = useRecordedService;

afterEach(() => {
  setWorkspaceClient(null);
  delete (globalThis as { __VARNOKE_CONFIG__?: unknown }).__VARNOKE_CONFIG__;
});

const line = (r: RecordedRequest) => `${r.method} ${r.path}${r.query ? "?" + r.query : ""}`;

describe("workspace reads", () => {
  it("lists each workspace once with the user's role and drops memberships without one", async () => {
    const requests = useService(() => ({
      body: [
        { role: "admin", organizations: { id: "o1", name: "Acme" } },
        { role: "member", organizations: null },
        { role: "member", organizations: { id: "o1", name: "Acme" } },
        { role: "member", organizations: { id: "o2", name: "Beta" } },
      ],
    }));
    expect(await listWorkspaces("u1")).toEqual([
      { id: "o1", name: "Acme", role: "admin" },
      { id: "o2", name: "Beta", role: "member" },
    ]);
    expect(requests.map(line)).toEqual(["GET /rest/v1/org_members?select=role,organizations(*)&user_id=eq.u1&order=joined_at.asc"]);
  });

  it("refuses to list workspaces without a user, before any request", async () => {
    const requests = useService(() => undefined);
    await expect(listWorkspaces(null)).rejects.toThrow("Cannot load workspaces without a signed-in user");
    expect(requests).toEqual([]);
  });

  it("reads the tree in three requests and the settings row or null", async () => {
    const requests = useService((r) => ({ body: r.path.endsWith("/org_settings") ? [] : [{ id: r.path }] }));
    const tree = await workspaceTree("o1");
    expect(tree.lists).toEqual([{ id: "/rest/v1/lists" }]);
    expect(requests.map(line).sort()).toEqual(
      ["folders", "lists", "spaces"].map((t) => `GET /rest/v1/${t}?select=*&org_id=eq.o1&archived=eq.false&order=position.asc`),
    );
    expect(await orgSettings("o1")).toBeNull();
  });

  it("an error report never fails towards the caller", async () => {
    const requests = useService(() => ({ status: 500, body: { message: "down" } }));
    await expect(logClientError({ p_message: "boom", p_route: "/", p_build: "dev", p_org: null })).resolves.toBeUndefined();
    expect(requests.map((r) => [line(r), r.body])).toEqual([
      ["POST /rest/v1/rpc/log_client_error", { p_message: "boom", p_route: "/", p_build: "dev", p_org: null }],
    ]);
  });
});

describe("task files", () => {
  it.each([
    [{ name: "a.PNG", type: "" }, "image/png"],
    [{ name: "scan.jpeg" }, "image/jpeg"],
    [{ name: "notes.txt", type: "text/plain" }, "text/plain"],
    [{ name: "archive" }, "application/octet-stream"],
  ])("the recorded type of %j is %s", (file, type) => {
    expect(attachmentMimeType(file)).toBe(type);
  });

  it("stores a name with spaces and parentheses under underscores and records its own name", async () => {
    expect(attachmentPath("o1", "t1", "Q3 report (final).pdf", "u-u-i-d")).toBe("o1/t1/u-u-i-d-Q3_report__final_.pdf");
    const requests = useService((r) => (r.path.startsWith("/rest/") ? { body: { id: "a1", name: "Q3 report (final).pdf" } } : { body: { Key: "k" } }));
    const file = { name: "Q3 report (final).pdf", size: 3, data: new Uint8Array([1, 2, 3]) };
    await uploadTaskFile("o1", "t1", file, "u1");
    const [upload, insert] = requests;
    expect(upload!.method).toBe("POST");
    expect(upload!.path).toMatch(/^\/storage\/v1\/object\/attachments\/o1\/t1\/[0-9a-f-]{36}-Q3_report__final_\.pdf$/);
    expect(upload!.headers["x-upsert"]).toBe("false");
    expect(insert!.body).toEqual({
      org_id: "o1",
      task_id: "t1",
      name: "Q3 report (final).pdf",
      path: upload!.path.replace("/storage/v1/object/attachments/", ""),
      size_bytes: 3,
      mime_type: "application/octet-stream",
      uploaded_by: "u1",
      provider: "supabase",
    });
  });

  it("a failed upload stops before the record; a failed record removes the stored object", async () => {
    const file = { name: "x.png", size: 1, data: new Uint8Array([1]) };
    let requests = useService(() => ({ status: 400, body: { statusCode: "413", error: "Payload too large", message: "The object exceeded the maximum allowed size" } }));
    await expect(uploadTaskFile("o1", "t1", file, "u1")).rejects.toThrow("The object exceeded the maximum allowed size");
    expect(requests).toHaveLength(1);

    requests = useService((r) =>
      r.path.startsWith("/rest/") ? { status: 403, body: { message: "new row violates row-level security policy", code: "42501" } } : { body: [] },
    );
    await expect(uploadTaskFile("o1", "t1", file, "u1")).rejects.toMatchObject({ code: "42501" });
    const stored = requests[0]!.path.replace("/storage/v1/object/attachments/", "");
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      `POST /storage/v1/object/attachments/${stored}`,
      "POST /rest/v1/attachments",
      "DELETE /storage/v1/object/attachments",
    ]);
    expect(requests[2]!.body).toEqual({ prefixes: [stored] });
  });

  it("removes the stored object before the row, and only for stored files", async () => {
    const stored: Attachment = { id: "a1", name: "x", size_bytes: 1, mime_type: null, provider: "supabase", path: "o1/t1/x", created_at: "" };
    let requests = useService(() => ({ body: [] }));
    await deleteAttachment(stored);
    expect(requests.map(line)).toEqual(["DELETE /storage/v1/object/attachments", "DELETE /rest/v1/attachments?id=eq.a1"]);
    requests = useService(() => ({ body: [] }));
    await deleteAttachment({ ...stored, provider: "drive" });
    expect(requests.map(line)).toEqual(["DELETE /rest/v1/attachments?id=eq.a1"]);
  });

  it.each([
    {
      name: "a drive file opens through a download token",
      attachment: { provider: "drive", path: null },
      answer: () => ({ body: "tok-1" }),
      want: "http://ws.test/functions/v1/drive?token=tok-1",
      lines: ["POST /rest/v1/rpc/mint_drive_download_token"],
    },
    {
      name: "a stored file opens through an address signed for an hour",
      attachment: { provider: "supabase", path: "o1/t1/x.pdf" },
      answer: () => ({ body: { signedURL: "/object/sign/attachments/o1/t1/x.pdf?token=sig" } }),
      want: "http://ws.test/storage/v1/object/sign/attachments/o1/t1/x.pdf?token=sig",
      lines: ["POST /storage/v1/object/sign/attachments/o1/t1/x.pdf"],
    },
  ])("$name", async ({ attachment, answer, want, lines }) => {
    (globalThis as { __VARNOKE_CONFIG__?: unknown }).__VARNOKE_CONFIG__ = { supabaseUrl: "http://ws.test/" };
    const requests = useService(answer);
    const a = { id: "a1", name: "x", size_bytes: 1, mime_type: null, created_at: "", ...attachment };
    expect(await attachmentUrl(a)).toBe(want);
    expect(requests.map(line)).toEqual(lines);
    expect(requests[0]!.body).toEqual(attachment.provider === "drive" ? { p_attachment_id: "a1" } : { expiresIn: 3600 });
  });
});
