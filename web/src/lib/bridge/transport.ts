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

/** Builds a shell global that posts to the command channel at `base`. */
export function createShellGlobal(base: string, token?: string): ShellGlobal {
  const root = base.replace(/\/+$/, "");
  return {
    async invoke(command, args, options) {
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
