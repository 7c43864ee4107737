// Plain links under the pointer, clicked for real by the suite (xdotool):
// once with Ctrl held, once with Shift and once with the middle button.
// Each must go through the new-window rule to the browser while the page
// stays.
const start = location.href;
const link = document.createElement("a");
link.id = "modified-click-target";
link.style.cssText = "position:fixed;inset:0;z-index:2147483647;display:block;background:#fff";
link.textContent = "click me";
document.body.append(link);
const clicks = [];
link.addEventListener("click", (e) => clicks.push({ ctrl: e.ctrlKey, shift: e.shiftKey }));
link.addEventListener("auxclick", (e) => clicks.push({ button: e.button }));
const hrefs = ["https://example.org/ctrl-click", "https://example.org/shift-click", "https://example.org/middle-click"];
for (const [i, href] of hrefs.entries()) {
  link.href = href;
  await shell.invoke("file_put", new TextEncoder().encode(String(i)), { headers: { "x-path": `clicks-test%2Fready-${i}` } });
  for (let n = 0; n < 200 && clicks.length <= i; n++) await sleep(50);
  await sleep(300);
}
return {
  checks: [
    { name: "three modified clicks reached the page", ok: clicks.length === 3, detail: clicks },
    { name: "modified clicks leave the page where it was", ok: location.href === start, detail: location.href },
  ],
};
