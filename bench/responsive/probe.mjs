// A stall probe for bench/responsive: sleeps 2 ms at a time and notes every
// wake-up that came 20 ms or more late, as [epoch ms, ms late], so that the
// page's long tasks can be told apart from moments when the machine itself
// gave no thread its turn. Prints the list as JSON when its stdin closes.
const cell = new Int32Array(new SharedArrayBuffer(4));
const stalls = [];
let on = true;
process.stdin.resume();
process.stdin.on("end", () => {
  on = false;
});
const loop = () => {
  const until = performance.now() + 200;
  while (performance.now() < until) {
    const t = performance.now();
    Atomics.wait(cell, 0, 0, 2);
    const late = performance.now() - t - 2;
    if (late >= 20) stalls.push([performance.timeOrigin + t, late]);
  }
  if (on) setImmediate(loop);
  else process.stdout.write(JSON.stringify(stalls));
};
loop();
