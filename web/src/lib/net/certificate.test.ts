import { describe, expect, it } from "vitest";
import { CertificateError, toCertificateError } from "./certificate";

const HEX = "AB".repeat(32);

describe("toCertificateError", () => {
  it("turns the shell's CERT: text into a CertificateError with a lower-case fingerprint", () => {
    const e = toCertificateError("imap.example.com", `CERT:${HEX}:expired`);
    expect(e).toBeInstanceOf(CertificateError);
    expect(e.name).toBe("CertificateError");
    expect((e as CertificateError).host).toBe("imap.example.com");
    expect((e as CertificateError).fingerprint).toBe(HEX.toLowerCase());
    expect(e.message).toBe("The certificate of imap.example.com isn't trusted (expired).");
  });

  it("keeps a reason that spans lines, trimmed", () => {
    const e = toCertificateError("h", new Error(`CERT:${HEX}: certificate verify failed:\nunable to get local issuer certificate \n`));
    expect(e.message).toBe("The certificate of h isn't trusted (certificate verify failed:\nunable to get local issuer certificate).");
  });

  it.each([
    ["63 digits", `CERT:${HEX.slice(1)}:expired`],
    ["text before CERT:", `oops CERT:${HEX}:expired`],
    ["no reason", `CERT:${HEX}:`],
    ["another failure", "could not reach h:993 (Connection refused)"],
  ])("leaves %s as a plain error", (_, text) => {
    const e = toCertificateError("h", text);
    expect(e).not.toBeInstanceOf(CertificateError);
    expect(e).toBeInstanceOf(Error);
    expect(e.message).toBe(text);
  });

  it("passes an error object through as it is", () => {
    const original = new TypeError("boom");
    expect(toCertificateError("h", original)).toBe(original);
  });
});
