// Peak memory of the test host for one large raw body each way: a file_put
// of N MiB, then a file_get of the same file. The figure is the growth of the
// host's peak resident memory over its resting peak, in copies of the body.
import { readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import { startHost, type RunningHost } from "../../web/test/host";

const mib = Number(process.argv[2] ?? 256);
const json = process.argv.includes("--json");
const size = mib << 20;

/** The process's peak resident memory in bytes (VmHWM). */
function peak(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB$/m);
  if (!line) throw new Error("no VmHWM for the host");
  return Number(line[1]) * 1024;
}

/** Starts a new peak at the current resident memory. */
function resetPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

function call(host: RunningHost, command: string, body: Buffer, headers: Record<string, string>): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port: host.port,
        path: `/ipc/${command}`,
        method: "POST",
        headers: { ...headers, "x-varnoke-token": host.token, "content-length": body.length },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const all = Buffer.concat(chunks);
          if (res.statusCode !== 200) reject(new Error(`${command}: ${all.toString()}`));
          else resolve(all);
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

const host = await startHost();
try {
  const json_ = { "content-type": "application/json" };
  await call(host, "file_usage", Buffer.from("null"), json_);
  const body = Buffer.alloc(size, 0x61);

  resetPeak(host.pid);
  const restPut = peak(host.pid);
  await call(host, "file_put", body, { "content-type": "application/octet-stream", "x-path": "bench%2Fbig.eml" });
  const put = peak(host.pid) - restPut;

  resetPeak(host.pid);
  const restGet = peak(host.pid);
  const got = await call(host, "file_get", Buffer.from(JSON.stringify({ path: "bench/big.eml" })), json_);
  const get = peak(host.pid) - restGet;
  if (got.length !== size) throw new Error(`file_get answered ${got.length} bytes, not ${size}`);

  const figures = {
    mib,
    filePutPeakMiB: Math.round(put / 1048576),
    filePutCopies: Number((put / size).toFixed(2)),
    fileGetPeakMiB: Math.round(get / 1048576),
    fileGetCopies: Number((get / size).toFixed(2)),
  };
  if (json) {
    console.log(JSON.stringify(figures));
  } else {
    console.log(`file_put of ${mib} MiB: peak +${figures.filePutPeakMiB} MiB (${figures.filePutCopies} copies of the body)`);
    console.log(`file_get of ${mib} MiB: peak +${figures.fileGetPeakMiB} MiB (${figures.fileGetCopies} copies of the body)`);
  }
} finally {
  await host.stop();
}
