/** A file name made from a message's subject: characters that file systems refuse become spaces. */
export function safeFileName(subject: string | null | undefined): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = (subject || "message").replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, " ").trim();
  const cut = Array.from(cleaned).slice(0, 80).join("");
  return cut === "" ? "message" : cut;
}
