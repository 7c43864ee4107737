/**
 * DATA transparency (RFC 5321 section 4.5.2): every line that begins with a
 * dot gets one more, line ends become CR LF, and one CR LF at the very end
 * is dropped because the end-of-data mark brings its own.
 */
export function dotStuff(data: string): string {
  let text = data.replace(/\r\n/g, "\n").split("\n").map((line) => (line.startsWith(".") ? `.${line}` : line)).join("\r\n");
  if (text.endsWith("\r\n")) text = text.slice(0, -2);
  return text;
}

/** `dotStuff` over bytes, leaving every byte other than the line ends and added dots as it was. */
export function dotStuffBytes(data: Uint8Array): Uint8Array {
  let latin1 = "";
  for (let i = 0; i < data.length; i += 32768) latin1 += String.fromCharCode(...data.subarray(i, i + 32768));
  const stuffed = dotStuff(latin1);
  const out = new Uint8Array(stuffed.length);
  for (let i = 0; i < stuffed.length; i++) out[i] = stuffed.charCodeAt(i);
  return out;
}
