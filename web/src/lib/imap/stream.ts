/**
 * The byte stream the mail clients read and write: a bridge connection of the
 * socket adapter fits it as it is.
 */
export interface ByteStream {
  /** Fills the start of `buffer`; the number of bytes placed, or null at end of stream. */
  read(buffer: Uint8Array): Promise<number | null>;
  /** Sends all of `bytes`. */
  write(bytes: Uint8Array): Promise<unknown>;
  /** Closes the stream; never fails. */
  close(): Promise<void> | void;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8");

/** UTF-8 bytes of a text. */
export function utf8(text: string): Uint8Array {
  return encoder.encode(text);
}

/** Text of UTF-8 bytes; invalid sequences become U+FFFD. */
export function fromUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}
