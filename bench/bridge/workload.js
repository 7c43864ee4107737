// The bridge benchmark's workload. Plain script text with no imports, so the
// same function runs in Node, in Chromium and inside the GTK shell's page:
// run.mjs evaluates this file and calls bridgeWorkload with an `invoke` of the
// shell global's shape, invoke(command, args, { headers }).
//
// Returns the figures as numbers; every measured call is checked so that a
// broken channel cannot look fast.

/* exported bridgeWorkload */
async function bridgeWorkload(invoke, options) {
  const quick = Boolean(options && options.quick);
  const now = () => performance.now();
  const tag = `bench_${Date.now().toString(36)}_${Math.floor(Math.random() * 1e6).toString(36)}`;
  const table = tag;
  const folder = `${tag}`;
  const figures = {};

  const check = (ok, what) => {
    if (!ok) throw new Error(`bench check failed: ${what}`);
  };

  // Runs `call` repeatedly, `parallel` at a time, for about `ms` milliseconds.
  async function rate(ms, parallel, call) {
    let done = 0;
    const start = now();
    const end = start + ms;
    async function lane() {
      while (now() < end) {
        await call();
        done++;
      }
    }
    await Promise.all(Array.from({ length: parallel }, lane));
    return done / ((now() - start) / 1000);
  }

  await invoke("db_exec", { sql: `CREATE TABLE ${table} (id INTEGER PRIMARY KEY, a TEXT, b INTEGER)`, params: [] });
  await invoke("db_exec", { sql: `INSERT INTO ${table} (id, a, b) VALUES (1, 'row one', 42)`, params: [] });
  try {
    // Small queries: one primary-key row.
    const small = async () => {
      const rows = await invoke("db_query", { sql: `SELECT id, a, b FROM ${table} WHERE id = ?`, params: [1] });
      check(rows.length === 1 && rows[0].b === 42, "db_query row");
    };
    await rate(200, 1, small);
    figures.queryPerSecond = await rate(quick ? 500 : 2000, 1, small);
    if (options && options.roads) {
      // The cheapest command of the channel, answered on the shell's main
      // thread: what the road costs with no work behind it.
      figures.versionPerSecond = await rate(quick ? 500 : 2000, 1, async () => {
        check(typeof (await invoke("app_version", null)) === "string", "app_version");
      });
    }
    if (options && options.only === "serial") return figures;
    figures.queryPerSecondParallel8 = await rate(quick ? 500 : 2000, 8, small);
    if (options && options.only === "small") return figures;

    // An answer of about 100 KB: 100 rows of 1,000 characters.
    await invoke("db_exec", { sql: `INSERT INTO ${table} (id, a, b) SELECT value + 100, printf('%.1000c', 'x'), value FROM generate_series(1, 100)`, params: [] })
      .catch(() => invoke("db_exec", {
        sql: `WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 100) INSERT INTO ${table} (id, a, b) SELECT v + 100, printf('%.1000c', 'x'), v FROM n`,
        params: [],
      }));
    const wide = (roadOptions) => async () => {
      const rows = await invoke("db_query", { sql: `SELECT id, a, b FROM ${table} WHERE id > 100 ORDER BY id`, params: [] }, roadOptions);
      check(rows.length === 100 && rows[99].a.length === 1000, "db_query of 100 rows");
    };
    figures.wideQueryPerSecond = await rate(quick ? 300 : 1000, 1, wide(undefined));

    // With the desktop's two roads: the same calls forced onto the scheme (a call with headers goes there).
    if (options && options.roads) {
      const scheme = { headers: {} };
      const smallScheme = async () => {
        const rows = await invoke("db_query", { sql: `SELECT id, a, b FROM ${table} WHERE id = ?`, params: [1] }, scheme);
        check(rows.length === 1 && rows[0].b === 42, "db_query row over the scheme");
      };
      await rate(200, 1, smallScheme);
      figures.schemeQueryPerSecond = await rate(quick ? 500 : 2000, 1, smallScheme);
      figures.schemeQueryPerSecondParallel8 = await rate(quick ? 500 : 2000, 8, smallScheme);
      figures.schemeWideQueryPerSecond = await rate(quick ? 300 : 1000, 1, wide(scheme));
    }

    // Message-sized bodies (64 KiB), one at a time, over the scheme as every byte body goes.
    const message = new Uint8Array(65536).fill(120);
    let m = 0;
    figures.smallPutPerSecond = await rate(quick ? 300 : 1000, 1, async () => {
      await invoke("file_put", message, { headers: { "x-path": encodeURIComponent(`${folder}/m${m++ % 50}.bin`) } });
    });

    // 8 MiB bodies, each file its own.
    const size = 8 * 1024 * 1024;
    const files = quick ? 4 : 16;
    const body = new Uint8Array(size);
    let x = 0x9e3779b9;
    for (let i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      body[i] = x & 0xff;
    }
    const paths = Array.from({ length: files }, (_, i) => `${folder}/f${i}.bin`);
    await invoke("file_put", body, { headers: { "x-path": encodeURIComponent(`${folder}/warm.bin`) } });
    let start = now();
    for (const p of paths) await invoke("file_put", body, { headers: { "x-path": encodeURIComponent(p) } });
    figures.putMiBPerSecond = (files * 8) / ((now() - start) / 1000);
    await invoke("file_get", { path: `${folder}/warm.bin` });
    start = now();
    for (const p of paths) {
      const back = await invoke("file_get", { path: p });
      check(back.byteLength === size && back[0] === body[0] && back[size - 1] === body[size - 1], "file_get bytes");
    }
    figures.getMiBPerSecond = (files * 8) / ((now() - start) / 1000);

    // Inserts in batches of 1,000 statements.
    const batches = quick ? 3 : 10;
    let id = 1000;
    const batch = () =>
      Array.from({ length: 1000 }, () => ({
        sql: `INSERT INTO ${table} (id, a, b) VALUES (?, ?, ?)`,
        params: [++id, `message ${id} — Grüße`, id * 7],
      }));
    await invoke("db_batch", { statements: batch() });
    const prepared = Array.from({ length: batches }, batch);
    start = now();
    for (const statements of prepared) {
      const results = await invoke("db_batch", { statements });
      check(results.length === 1000 && results[999].changes === 1, "db_batch results");
    }
    figures.batchInsertsPerSecond = (batches * 1000) / ((now() - start) / 1000);
  } finally {
    await invoke("db_exec", { sql: `DROP TABLE ${table}`, params: [] }).catch(() => null);
    await invoke("file_delete", { path: folder }).catch(() => null);
  }
  return figures;
}
