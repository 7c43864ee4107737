/**
 * IMAP's modified UTF-7 for mailbox names (RFC 3501 section 5.1.3): printable
 * ASCII stays as it is except "&", which becomes "&-"; every other run of
 * characters is "&", the base64 of its UTF-16BE code units with "," for "/"
 * and no padding, and "-".
 */

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
const B64_INDEX = new Map<string, number>([...B64].map((c, i) => [c, i]));

function encodeRun(run: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < run.length; i++) {
    const unit = run.charCodeAt(i);
    bytes.push(unit >> 8, unit & 0xff);
  }
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = i + 2 < bytes.length ? 4 : i + 1 < bytes.length ? 3 : 2;
    for (let k = 0; k < chars; k++) out += B64[(n >> (18 - 6 * k)) & 63];
  }
  return `&${out}-`;
}

/** A mailbox name as text in modified UTF-7. */
export function mutf7Encode(text: string): string {
  let out = "";
  let run = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0x20 && c <= 0x7e) {
      if (run) {
        out += encodeRun(run);
        run = "";
      }
      out += c === 0x26 ? "&-" : text[i];
    } else {
      run += text[i];
    }
  }
  if (run) out += encodeRun(run);
  return out;
}

function decodeRun(body: string): string | null {
  let bits = 0;
  let value = 0;
  const bytes: number[] = [];
  for (const ch of body) {
    const v = B64_INDEX.get(ch);
    if (v === undefined) return null;
    value = (value << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((value >> bits) & 0xff);
    }
  }
  let out = "";
  // An odd last byte cannot form a code unit and is dropped.
  for (let i = 0; i + 1 < bytes.length; i += 2) out += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
  return out;
}

/** A modified UTF-7 mailbox name as text; runs that do not decode stay as they are. */
export function mutf7Decode(name: string): string {
  return name.replace(/&([^-]*)-/g, (whole, body: string) => {
    if (body === "") return "&";
    return decodeRun(body) ?? whole;
  });
}
