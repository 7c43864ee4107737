// The page half of bench/memory/gtk: builds the body, tells the driver it is
// ready, and on the driver's word sends one file_put and one file_get of it,
// each between marks the driver waits for.
const shell = window.__VARNOKE_SHELL__;
const mib = Number(new URLSearchParams(location.search).get("mib")) || 256;
const size = mib << 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mark = (name) => shell.invoke("file_put", new TextEncoder().encode(name), { headers: { "x-path": `mem-bench%2F${name}` } });
const seen = async (name) => {
  for (;;) {
    const got = await shell.invoke("file_get", { path: `mem-bench/${name}` }).then(() => true, () => false);
    if (got) return;
    await sleep(100);
  }
};
let body = new Uint8Array(size).fill(0x61);
await mark("ready");
await seen("put");
await shell.invoke("file_put", body, { headers: { "x-path": "mem-bench%2Fbig.eml" } });
body = null;
await mark("put-done");
await seen("get");
const back = await shell.invoke("file_get", { path: "mem-bench/big.eml" });
const length = back.length;
await mark("get-done");
await seen("end");
return { length };
