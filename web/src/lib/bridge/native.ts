/**
 * The page's only way to the shell: one method per shell command (two for
 * `export_add`). Every method returns a promise of the command's result; a
 * failure rejects with the shell's error text, unchanged.
 */
import type { InvokeOptions, ShellGlobal } from "./transport";

/** Thrown by every bridge call made outside the desktop shell. */
export class DesktopRequiredError extends Error {
  constructor() {
    super("This page needs the Varnoke Mail & Calendar app.");
    this.name = "DesktopRequiredError";
  }
}

interface ShellWindow {
  __VARNOKE_SHELL__?: ShellGlobal;
}

function shellWindow(): ShellWindow {
  return globalThis as unknown as ShellWindow;
}

/** True when the shell's bridge global exists in this page. */
export function isDesktop(): boolean {
  return shellWindow().__VARNOKE_SHELL__ != null;
}

/** The shell's bridge global; throws `DesktopRequiredError` outside the shell. */
export function shellGlobal(): ShellGlobal {
  const shell = shellWindow().__VARNOKE_SHELL__;
  if (shell == null) throw new DesktopRequiredError();
  return shell;
}

/** Calls one shell command with its arguments and request headers. */
export function callShell(command: string, args: unknown, options?: InvokeOptions): Promise<unknown> {
  return shellGlobal().invoke(command, args, options);
}

/** A byte result as a byte array; anything that is not bytes becomes empty. */
export function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((n) => typeof n === "number")) return Uint8Array.from(value as number[]);
  return new Uint8Array(0);
}

/** Percent-encodes a header value the way encodeURIComponent does; lone surrogates become U+FFFD. */
export function encodeHeader(value: unknown): string {
  return encodeURIComponent(String(value).toWellFormed());
}

/** `changes` and `lastId` of one executed SQL text. */
export interface ExecResult {
  changes: number;
  lastId: number;
}

/** One statement of a batch. */
export interface Statement {
  sql: string;
  params?: unknown[];
}

/** One row of a query: column name to value. */
export type Row = Record<string, unknown>;

/** One file of an import source. */
export interface Entry {
  path: string;
  size: number;
}

/** The result of picking an import source. */
export interface Picked {
  token: number;
  name: string;
  entries: Entry[];
}

/** One handed file. */
export interface HandedFile {
  id: number;
  name: string;
  size: number;
}

/** What was handed to the app. */
export interface Taken {
  urls: string[];
  files: HandedFile[];
}

/** The default-mail-app and Services item state. */
export interface Integration {
  platform: string;
  sendMenu: boolean;
  mailDefault: boolean;
}

/**
 * A byte range of an import read: at most `length` bytes from `offset`
 * (0 when absent), to the end of the file when `length` is absent.
 */
export interface ReadRange {
  offset?: number;
  length?: number;
}

/** An available update. */
export interface UpdateInfo {
  version: string;
  current: string;
  /** The release notes, shown as text only; null when the release has none. */
  notes: string | null;
}

function json<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return callShell(command, args) as Promise<T>;
}

function raw<T>(command: string, bytes: Uint8Array, headers: Record<string, string>): Promise<T> {
  return callShell(command, bytes, { headers }) as Promise<T>;
}

async function bytesOf(command: string, args: Record<string, unknown>): Promise<Uint8Array> {
  return toBytes(await callShell(command, args));
}

/** The bridge: one method per shell command. */
export const NativeBridge = {
  netConnect: (host: string, port: number, tls: boolean, pin: string | null) =>
    json<number>("net_connect", { host, port, tls, pin }),
  netStartTls: (id: number, pin: string | null) => json<null>("net_starttls", { id, pin }),
  netRead: (id: number, max?: number) => bytesOf("net_read", max === undefined ? { id } : { id, max }),
  netWrite: (id: number, bytes: Uint8Array) => raw<number>("net_write", bytes, { "x-id": encodeHeader(id) }),
  netClose: (id: number) => json<null>("net_close", { id }),

  dbExec: (sql: string, params: unknown[] = []) => json<ExecResult>("db_exec", { sql, params }),
  dbQuery: <R extends Row = Row>(sql: string, params: unknown[] = []) => json<R[]>("db_query", { sql, params }),
  dbBatch: (statements: Statement[]) =>
    json<ExecResult[]>("db_batch", { statements: statements.map((s) => ({ sql: s.sql, params: s.params ?? [] })) }),

  filePut: (path: string, bytes: Uint8Array) => raw<null>("file_put", bytes, { "x-path": encodeHeader(path) }),
  fileGet: (path: string) => bytesOf("file_get", { path }),
  fileDelete: (path: string) => json<null>("file_delete", { path }),
  fileRename: (from: string, to: string) => json<null>("file_rename", { from, to }),
  fileUsage: () => json<number>("file_usage"),

  secretSet: (key: string, value: string) => json<null>("secret_set", { key, value }),
  secretGet: (key: string) => json<string | null>("secret_get", { key }),
  secretDelete: (key: string) => json<null>("secret_delete", { key }),

  oauthListen: () => json<number>("oauth_listen"),
  oauthWait: (port: number) => json<string>("oauth_wait", { port }),
  oauthCancel: (port: number) => json<null>("oauth_cancel", { port }),

  openUrl: (url: string) => json<null>("open_url", { url }),
  notify: (title: string, body: string) => json<null>("notify", { title, body }),

  importPick: (kind: string) => json<Picked | null>("import_pick", { kind }),
  importRead: (token: number, path: string, range?: ReadRange) =>
    bytesOf("import_read", {
      token,
      path,
      ...(range?.offset === undefined ? {} : { offset: range.offset }),
      ...(range?.length === undefined ? {} : { length: range.length }),
    }),
  importClose: (token: number) => json<null>("import_close", { token }),

  exportBegin: (kind: string, name: string) => json<number | null>("export_begin", { kind, name }),
  /** With `more`, the entry stays open: the next exportAdd of the same path continues it. */
  exportAdd: (handle: number, path: string, bytes: Uint8Array, mtime?: number, more = false) => {
    const headers: Record<string, string> = { "x-handle": encodeHeader(handle), "x-path": encodeHeader(path) };
    if (mtime) headers["x-mtime"] = encodeHeader(Math.floor(mtime));
    if (more) headers["x-more"] = "1";
    return raw<null>("export_add", bytes, headers);
  },
  exportDir: (handle: number, path: string) =>
    raw<null>("export_add", new Uint8Array(0), {
      "x-handle": encodeHeader(handle),
      "x-path": encodeHeader(path.endsWith("/") ? path : `${path}/`),
    }),
  exportFinish: (handle: number, reveal = false) => json<string>("export_finish", { handle, reveal }),

  saveFile: (name: string, bytes: Uint8Array) => raw<string | null>("save_file", bytes, { "x-name": encodeHeader(name) }),
  openFile: (name: string, bytes: Uint8Array) => raw<null>("open_file", bytes, { "x-name": encodeHeader(name) }),
  dataFolder: () => json<string>("data_folder"),
  revealData: () => json<null>("reveal_data"),

  handoffTake: () => json<Taken>("handoff_take"),
  handoffRead: (id: number) => bytesOf("handoff_read", { id }),

  integration: () => json<Integration>("integration"),
  integrationSet: (what: string, on: boolean) => json<Integration>("integration_set", { what, on }),

  printPage: () => json<null>("print_page"),
  quitHook: (on: boolean) => json<null>("quit_hook", { on }),
  quitNow: () => json<null>("quit_now"),
  appVersion: () => json<string>("app_version"),

  updateCheck: () => json<UpdateInfo | null>("update_check"),
  updateInstall: () => json<null>("update_install"),
  updateRestart: () => json<null>("update_restart"),
};

export type NativeBridgeApi = typeof NativeBridge;
