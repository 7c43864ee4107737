/** Decoders for header values: RFC 2047 encoded words and address lists. */

const utf8Encoder = new TextEncoder();

/** Decodes bytes in a charset label; an unknown label falls back to UTF-8. Never throws. */
export function decodeCharset(bytes: Uint8Array, label: string): string {
  const name = label.trim().toLowerCase().replace(/^["']+|["']+$/g, "");
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(name || "utf-8");
  } catch {
    decoder = new TextDecoder("utf-8");
  }
  return decoder.decode(bytes);
}

function decodeBase64Word(data: string): Uint8Array {
  let clean = data.replace(/[^A-Za-z0-9+/=]/g, "");
  switch (clean.length % 4) {
    case 1:
      clean = clean.slice(0, -1);
      break;
    case 2:
      clean += "==";
      break;
    case 3:
      clean += "=";
      break;
  }
  try {
    const binary = atob(clean);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array(0);
  }
}

function isHex(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

function decodeQWord(data: string): Uint8Array {
  const text = data.replace(/_/g, " ").replace(/=\r?\n/g, "");
  const out: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 61 && i + 2 < text.length && isHex(text.charCodeAt(i + 1)) && isHex(text.charCodeAt(i + 2))) {
      out.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (c < 128) {
      out.push(c);
    } else {
      const cp = text.codePointAt(i) ?? c;
      if (cp > 0xffff) i++;
      for (const b of utf8Encoder.encode(String.fromCodePoint(cp))) out.push(b);
    }
  }
  return Uint8Array.from(out);
}

function concatBytes(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const ENCODED_WORD = /=\?([^?]*)\?([bBqQ])\?([^?]*)\?=/g;

/**
 * Decodes the RFC 2047 encoded words of a header value. White space alone
 * between two encoded words is dropped; consecutive words in one charset are
 * decoded together, so a character split across two words survives.
 */
export function decodeHeaderWords(text: string): string {
  if (!text) return "";
  if (!text.includes("=?")) return text;
  let out = "";
  let last = 0;
  let pending: Uint8Array[] = [];
  let pendingCharset = "";
  const flush = () => {
    if (pending.length) out += decodeCharset(concatBytes(pending), pendingCharset);
    pending = [];
  };
  ENCODED_WORD.lastIndex = 0;
  for (let m = ENCODED_WORD.exec(text); m; m = ENCODED_WORD.exec(text)) {
    const between = text.slice(last, m.index);
    const adjacent = last > 0 && pending.length > 0 && /^[ \t\r\n]*$/.test(between);
    const charset = m[1].trim().toLowerCase().replace(/^["']+|["']+$/g, "");
    const bytes = m[2].toLowerCase() === "b" ? decodeBase64Word(m[3]) : decodeQWord(m[3]);
    if (!adjacent || charset !== pendingCharset) {
      flush();
      if (!adjacent) out += between;
    }
    pending.push(bytes);
    pendingCharset = charset;
    last = m.index + m[0].length;
  }
  flush();
  return out + text.slice(last);
}

/** One entry of an address list. */
export interface AddressEntry {
  name: string | null;
  address: string;
}

/** The comma-separated pieces of an address list, commas inside quotes and angle brackets kept. */
export function addressPieces(text: string): string[] {
  const pieces: string[] = [];
  let quoted = false;
  let angle = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && quoted) {
      i++;
    } else if (c === '"' && !angle) {
      quoted = !quoted;
    } else if (!quoted && c === "<") {
      angle = true;
    } else if (!quoted && c === ">") {
      angle = false;
    } else if (c === "," && !quoted && !angle) {
      pieces.push(text.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}

function unquoteName(name: string): string {
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) {
    return name.slice(1, -1).replace(/\\([\s\S])/g, "$1");
  }
  return name;
}

/** Reads a header's address list into names and lower-cased addresses; entries without "@" are dropped. */
export function parseAddressList(text: string): AddressEntry[] {
  const out: AddressEntry[] = [];
  for (const raw of addressPieces(text ?? "")) {
    const piece = raw.trim();
    if (!piece) continue;
    const open = piece.lastIndexOf("<");
    const close = piece.lastIndexOf(">");
    let entry: AddressEntry;
    if (open >= 0 && close > open) {
      const address = piece.slice(open + 1, close).trim().toLowerCase();
      const name = decodeHeaderWords(unquoteName(piece.slice(0, open).trim())).trim();
      entry = { name: name || null, address };
    } else {
      entry = { name: null, address: piece.replace(/^</, "").replace(/>$/, "").toLowerCase() };
    }
    if (entry.address.includes("@")) out.push(entry);
  }
  return out;
}
