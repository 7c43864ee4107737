/** The page's own time zone. */

let zoneRead: { zone: string; at: number } | null = null;

/** The page's IANA time zone, or "UTC" when the platform names none; read again at most once a second, since asking costs. */
export function localTimeZone(): string {
  const now = Date.now();
  if (zoneRead && now - zoneRead.at < 1000 && now >= zoneRead.at) return zoneRead.zone;
  let zone: string;
  try {
    zone = Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    zone = "UTC";
  }
  zoneRead = { zone, at: now };
  return zone;
}
