// Runs in the app's page (Chromium or the GTK shell's web view): waits for the
// message list's first rows, then reads the page's own timings. `scroll` > 0
// then loads that many rows with "Show more" and scrolls through them frame
// by frame. Returns one JSON-able object. Written as the body of an async
// function, so both engines can run it as it is.
const scroll = typeof __SCROLL__ === "number" ? __SCROLL__ : 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (test, what, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
};
const painted = await until(() => performance.getEntriesByName("varnoke:list-painted")[0], "the first rows");
const queries = performance.getEntriesByName("varnoke:list-query");
const query = queries.find((q) => q.detail && q.detail.rows > 0) ?? queries[0];
const nav = performance.getEntriesByType("navigation")[0];
const start = nav ? nav.domInteractive : 0;
const result = {
  rows: painted.detail ? painted.detail.rows : null,
  timeOrigin: performance.timeOrigin,
  pageStart: start,
  queryStart: query.startTime,
  queryMs: query.duration,
  paintedAt: painted.startTime,
  renderMs: painted.startTime - (query.startTime + query.duration),
  firstRowsMs: painted.startTime - start,
  domRows: document.querySelectorAll("[role=option]").length,
};

// The floor under the list query: one bare query of the same hundred rows over the same channel.
const bare = [];
for (let i = 0; i < 10; i++) {
  const t = performance.now();
  await window.__VARNOKE_SHELL__.invoke("db_query", {
    sql: "select * from messages where account = 'bench' and folder = 'INBOX' order by date desc, id desc limit 100",
    params: [],
  });
  bare.push(performance.now() - t);
}
bare.sort((a, b) => a - b);
result.bareQueryMs = bare[Math.floor(bare.length / 2)];

if (scroll > 0) {
  const box = document.querySelector("[role=listbox]");
  const scroller = box.parentElement;
  const shown = () => Number(document.querySelector("[role=option]")?.getAttribute("aria-setsize") ?? 0);
  const loadStart = performance.now();
  while (shown() < scroll) {
    const before = shown();
    const more = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Show more");
    if (!more) break;
    more.click();
    await until(() => shown() > before, "more rows");
  }
  result.loadedRows = shown();
  result.loadMs = performance.now() - loadStart;
  scroller.scrollTop = 0;
  await sleep(100);
  // The floor: frames of the same page while nothing moves.
  const idle = await new Promise((done) => {
    const times = [];
    let last = performance.now();
    const step = (now) => {
      times.push(now - last);
      last = now;
      if (times.length > 90) return done(times.slice(1).sort((a, b) => a - b));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  result.idleFrameP95Ms = idle[Math.floor(idle.length * 0.95)];
  const frames = [];
  let most = 0;
  await new Promise((done) => {
    let last = performance.now();
    const step = (now) => {
      frames.push(now - last);
      last = now;
      most = Math.max(most, document.querySelectorAll("[role=option]").length);
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) return done();
      scroller.scrollTop += 240;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  frames.shift();
  frames.sort((a, b) => a - b);
  // The floor of scrolling itself: a box of the same place and size over one tall empty child, scrolled the same way.
  const r = scroller.getBoundingClientRect();
  const plain = document.createElement("div");
  Object.assign(plain.style, { position: "fixed", left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`, overflowY: "auto", zIndex: "9999", background: "inherit" });
  const tall = document.createElement("div");
  tall.style.height = `${scroller.scrollHeight}px`;
  tall.style.background = "repeating-linear-gradient(#fff 0 80px, #eee 80px 81px)";
  plain.appendChild(tall);
  document.body.appendChild(plain);
  const plainFrames = await new Promise((done) => {
    const times = [];
    let lastAt = performance.now();
    const step = (now) => {
      times.push(now - lastAt);
      lastAt = now;
      if (plain.scrollTop + plain.clientHeight >= plain.scrollHeight - 1) return done(times.slice(1).sort((a, b) => a - b));
      plain.scrollTop += 240;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  plain.remove();
  result.plainScrollP95Ms = plainFrames[Math.floor(plainFrames.length * 0.95)];
  result.scrollFrames = frames.length;
  result.frameP95Ms = frames[Math.min(frames.length - 1, Math.floor(frames.length * 0.95))];
  result.frameMaxMs = frames[frames.length - 1];
  result.scrollDomRowsMax = most;
}
return result;
