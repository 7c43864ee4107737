// Second run of the GTK reader suite on the first run's data folder: the
// event the device calendar saved is still in the web view's IndexedDB.
const open = indexedDB.open("varnoke-calendar", 1);
const db = await new Promise((resolve, reject) => {
  open.onsuccess = () => resolve(open.result);
  open.onerror = () => reject(open.error);
  open.onupgradeneeded = () => open.result.createObjectStore("events", { keyPath: "id" });
});
const events = await new Promise((resolve, reject) => {
  const request = db.transaction("events", "readonly").objectStore("events").getAll();
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
});
const titles = events.map((e) => e.title);
return { checks: [{ name: "an event of the device calendar survives a restart", ok: titles.includes("Kept across a restart"), detail: titles }] };
