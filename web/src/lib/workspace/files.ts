/** Files attached to workspace tasks: upload, list, removal and the address that opens one. */
import { edgeFunctionUrl } from "../config/runtimeConfig";
import { workspaceClient } from "./client";
import { rows, unwrap, WorkspaceError, type ServiceAnswer } from "./result";
import { workspaceRpc as call } from "./tasks";

export const ATTACHMENT_BUCKET = "attachments";
export const SIGNED_URL_SECONDS = 3600;

export interface Attachment {
  id: string;
  task_id?: string;
  name: string;
  size_bytes: number | null;
  mime_type: string | null;
  provider: string | null;
  path: string | null;
  bucket?: string | null;
  created_at: string;
  [column: string]: unknown;
}

/** A file to upload: its name, its own type (may be empty) and its bytes. */
export interface UploadFile {
  name: string;
  type?: string;
  size: number;
  data: Blob | Uint8Array;
}

const EXTENSION_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  svg: "image/svg+xml",
  avif: "image/avif",
};

/** The file's own type, else one from its extension, else "application/octet-stream". */
export function attachmentMimeType(file: { name: string; type?: string }): string {
  if (file.type) return file.type;
  const ext = /\.([^.]+)$/.exec(file.name)?.[1]?.toLowerCase() ?? "";
  return EXTENSION_TYPES[ext] ?? "application/octet-stream";
}

/** The file name with every character but letters, digits, "_", "." and "-" made "_". */
export function storedFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9_.-]/g, "_");
}

export function attachmentPath(orgId: string, taskId: string, fileName: string, uuid: string = crypto.randomUUID()): string {
  return `${orgId}/${taskId}/${uuid}-${storedFileName(fileName)}`;
}

/**
 * Stores the file and records it on the task. A failed upload stops before the
 * record; a failed record removes the stored object again, so no content stays
 * on the service without a row that shows it.
 */
export async function uploadTaskFile(orgId: string, taskId: string, file: UploadFile, userId: string): Promise<Attachment> {
  const bucket = workspaceClient().storage.from(ATTACHMENT_BUCKET);
  const path = attachmentPath(orgId, taskId, file.name);
  const contentType = attachmentMimeType(file);
  // A Blob goes up as a form part, whose own type is the one the service keeps.
  const data = file.data instanceof Blob && file.data.type !== contentType ? new Blob([file.data], { type: contentType }) : file.data;
  const uploaded = await bucket.upload(path, data, { contentType, upsert: false });
  if (uploaded.error) throw new WorkspaceError(uploaded.error);
  const inserted = (await workspaceClient()
    .from("attachments")
    .insert({
      org_id: orgId,
      task_id: taskId,
      name: file.name,
      path,
      size_bytes: file.size,
      mime_type: contentType,
      uploaded_by: userId,
      provider: "supabase",
    })
    .select("*")
    .single()) as ServiceAnswer<Attachment>;
  if (inserted.error) {
    try {
      await bucket.remove([path]);
    } catch {
      // The insert's error is the one the caller sees.
    }
  }
  return unwrap(inserted);
}

export async function taskAttachments(taskId: string): Promise<Attachment[]> {
  return rows(
    (await workspaceClient()
      .from("attachments")
      .select("*")
      .eq("task_id", taskId)
      .order("created_at", { ascending: false })) as ServiceAnswer<Attachment[]>,
  );
}

/** Removes the stored object (for files kept on the service) and then the row. */
export async function deleteAttachment(attachment: Attachment): Promise<void> {
  if (attachment.provider === "supabase" && attachment.path) {
    const removed = await workspaceClient()
      .storage.from(attachment.bucket || ATTACHMENT_BUCKET)
      .remove([attachment.path]);
    if (removed.error) throw new WorkspaceError(removed.error);
  }
  unwrap((await workspaceClient().from("attachments").delete().eq("id", attachment.id)) as ServiceAnswer<null>);
}

/** An address that opens the file: a drive download token, or a signed address valid an hour. */
export async function attachmentUrl(attachment: Attachment): Promise<string> {
  if (attachment.provider === "drive") {
    const token = (await call("mint_drive_download_token", { p_attachment_id: attachment.id })) as string;
    return `${edgeFunctionUrl("drive")}?token=${encodeURIComponent(token)}`;
  }
  const signed = await workspaceClient()
    .storage.from(attachment.bucket || ATTACHMENT_BUCKET)
    .createSignedUrl(attachment.path ?? "", SIGNED_URL_SECONDS);
  if (signed.error) throw new WorkspaceError(signed.error);
  return signed.data.signedUrl;
}
