/**
 * The page's side of the shell's command channel: one POST per command to
 * `<base>/ipc/<command>`. JSON arguments travel as a JSON body; raw-body
 * commands send bytes with their `x-` headers. The shell answers 200 with a
 * JSON or byte result, and any other status with the error text as the body.
 */

/** Options of one call: the `x-` headers of a raw-body command. */
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** The global object the shell installs in the page. */
export interface ShellGlobal {
  invoke(command: string, args: unknown, options?: InvokeOptions): Promise<unknown>;
}

/**
 * The desktop's faster road for small JSON calls: a script message handler
 * that answers each posted text. The text is the channel's key, the command
 * name percent-encoded, and the JSON arguments, joined by line feeds; the
 * answer is "=" and the JSON result, "#" and bytes in base64, or "!" and the
 * error text.
 */
export interface MessageChannel {
  key: string;
  post(text: string): Promise<unknown>;
}

/**
 * Commands whose results are bytes: they keep the POST road, whose answers
 * carry bytes as they are (a message answer would carry them in base64).
 */
const BYTE_RESULTS = new Set(["net_read", "file_get", "import_read", "handoff_read"]);

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function viaMessage(channel: MessageChannel, command: string, args: unknown): Promise<unknown> {
  let answer: unknown;
  try {
    answer = await channel.post(`${channel.key}\n${encodeURIComponent(command)}\n${JSON.stringify(args ?? null)}`);
  } catch (e) {
    throw `the shell did not answer: ${e instanceof Error ? e.message : String(e)}`;
  }
  if (typeof answer !== "string" || answer === "") throw "the shell did not answer: an unreadable answer";
  const rest = answer.slice(1);
  switch (answer[0]) {
    case "=":
      return rest === "" ? null : JSON.parse(rest);
    case "#":
      return fromBase64(rest);
    default:
      throw rest;
  }
}

/**
 * Builds a shell global that posts to the command channel at `base`; with a
 * message channel, small JSON calls go through that instead.
 */
export function createShellGlobal(base: string, token?: string, channel?: MessageChannel): ShellGlobal {
  const root = base.replace(/\/+$/, "");
  return {
    async invoke(command, args, options) {
      if (channel && !(args instanceof Uint8Array) && options?.headers === undefined && !BYTE_RESULTS.has(command)) {
        return viaMessage(channel, command, args);
      }
      const headers: Record<string, string> = { ...(options?.headers ?? {}) };
      if (token !== undefined) headers["x-varnoke-token"] = token;
      let body: BodyInit;
      if (args instanceof Uint8Array) {
        headers["content-type"] = "application/octet-stream";
        // A view over a larger buffer must send only its own bytes.
        body = args.byteOffset === 0 && args.byteLength === args.buffer.byteLength
          ? (args as Uint8Array<ArrayBuffer>)
          : args.slice();
      } else {
        headers["content-type"] = "application/json";
        body = JSON.stringify(args ?? null);
      }
      let response: Response;
      try {
        // The name is encoded so that it arrives exactly: a URL would drop a trailing space.
        response = await fetch(`${root}/ipc/${encodeURIComponent(command)}`, { method: "POST", headers, body });
      } catch (e) {
        throw `the shell did not answer: ${e instanceof Error ? e.message : String(e)}`;
      }
      const type = response.headers.get("content-type") ?? "";
      if (response.status !== 200) throw await response.text();
      if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer());
      const text = await response.text();
      return text === "" ? null : JSON.parse(text);
    },
  };
}
