/**
 * Tracking codes in links: query parameters that only tell a sender who
 * clicked. `cleanTrackingLinks` takes them out of every web link of a body.
 */

const TRACKING_NAMES = new Set(
  (
    "fbclid gclid dclid gbraid wbraid gclsrc msclkid yclid twclid ttclid li_fat_id igshid mc_cid mc_eid " +
    "_hsenc _hsmi __hssc __hstc __hsfp hsctatracking mkt_tok vero_id vero_conv oly_anon_id oly_enc_id " +
    "rb_clickid s_cid wickedid _openstat ml_subscriber ml_subscriber_hash epik ck_subscriber_id _kx _ga _gl " +
    "ref_src trk trkcampaign sc_campaign sc_channel sc_content sc_medium sc_outcome sc_geo sc_country cmpid spm"
  ).split(" "),
);
const TRACKING_PREFIXES = ["utm_", "pk_", "mtm_", "hsa_", "matomo_"];

/** Whether a query parameter's name (as written in the address) names a tracking code. */
export function isTrackingParameter(rawName: string): boolean {
  let name = rawName;
  try {
    name = decodeURIComponent(rawName.replace(/\+/g, " "));
  } catch {
    // a name that cannot be decoded is tested as written
  }
  name = name.toLowerCase();
  return TRACKING_NAMES.has(name) || TRACKING_PREFIXES.some((p) => name.startsWith(p));
}

function unescapeAttribute(value: string): string {
  return value
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");
}

function escapeAttribute(value: string): string {
  return value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

/** The address without its tracking parameters, or null when it has none to lose. */
function cleanedAddress(address: string): string | null {
  if (!/^https?:/i.test(address.trim())) return null;
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  if (url.search === "" || (url.protocol !== "http:" && url.protocol !== "https:")) return null;
  const pieces = url.search.slice(1).split("&").filter((p) => p !== "");
  const kept = pieces.filter((p) => !isTrackingParameter(p.split("=")[0]!));
  if (kept.length === pieces.length) return null;
  url.search = kept.length > 0 ? `?${kept.join("&")}` : "";
  return url.href;
}

const HREF = /(\s)href\s*=\s*("([^"]*)"|'([^']*)')/gi;

/** The HTML with tracking parameters taken out of its web links, and how many links changed. */
export function cleanTrackingLinks(html: string): { html: string; changed: number } {
  let changed = 0;
  const out = html.replace(HREF, (whole: string, lead: string, _quoted: string, dq?: string, sq?: string) => {
    const cleaned = cleanedAddress(unescapeAttribute(dq ?? sq ?? ""));
    if (cleaned === null) return whole;
    changed++;
    return `${lead}href="${escapeAttribute(cleaned)}"`;
  });
  return { html: out, changed };
}
