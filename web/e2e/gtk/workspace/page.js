// Runs in the page of the real GTK shell (written out by driver.ts with the other
// server's port): the workspace service of the build is reachable, over http and its
// WebSocket, and another loopback port is not.
const checks = [];
const check = (name, ok, detail) => checks.push({ name, ok: !!ok, detail: detail === undefined ? null : detail });
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push({ directive: e.violatedDirective, blocked: e.blockedURI }));

const config = window.__VARNOKE_CONFIG__ || {};
const base = config.supabaseUrl;
const key = config.supabaseAnonKey;
check("the build's workspace address is the stand-in's", base === "http://127.0.0.1:54321", base);

let session = null;
try {
  const res = await fetch(`${base}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { apikey: key, "content-type": "application/json" },
    body: JSON.stringify({ email: "ada@example.com", password: "ada-secret-1" }),
  });
  session = await res.json();
  check("a password sign-in reaches the stand-in", res.status === 200 && typeof session.access_token === "string", res.status);
} catch (e) {
  check("a password sign-in reaches the stand-in", false, String(e));
}

try {
  const res = await fetch(`${base}/rest/v1/profiles?select=full_name`, {
    headers: { apikey: key, authorization: `Bearer ${session && session.access_token}`, prefer: "count=exact" },
  });
  const rows = await res.json();
  check("a table read comes back with its count header", res.status === 200 && rows[0]?.full_name === "Ada Lovelace" && res.headers.get("content-range") === "0-0/1", {
    status: res.status,
    rows,
    range: res.headers.get("content-range"),
  });
} catch (e) {
  check("a table read comes back with its count header", false, String(e));
}

const socket = await new Promise((resolve) => {
  const ws = new WebSocket(`${base.replace(/^http/, "ws")}/realtime/v1/websocket?apikey=${encodeURIComponent(key)}&vsn=2.0.0`);
  const timer = setTimeout(() => resolve("timeout"), 5000);
  ws.onopen = () => ws.send(JSON.stringify([null, "1", "phoenix", "heartbeat", {}]));
  ws.onmessage = (m) => {
    clearTimeout(timer);
    ws.close();
    resolve(String(m.data));
  };
  ws.onerror = () => {
    clearTimeout(timer);
    resolve("error");
  };
});
check("the realtime socket opens and answers a heartbeat", socket === '[null,"1","phoenix","phx_reply",{"status":"ok","response":{}}]', socket);

let refused;
try {
  await fetch("http://127.0.0.1:__OTHER_PORT__/rest/v1/profiles", { headers: { apikey: key } });
  refused = false;
} catch (e) {
  refused = String(e);
}
await new Promise((r) => setTimeout(r, 200));
check("a fetch to another loopback port is refused", refused !== false, refused);
check(
  "the policy reports it under connect-src",
  violations.some((v) => v.directive.startsWith("connect-src") && v.blocked.includes(":__OTHER_PORT__")),
  violations,
);
return { checks };
