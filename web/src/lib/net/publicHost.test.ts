import { describe, expect, it } from "vitest";
import { refusedHost } from "./publicHost";

describe("addresses a message may make us contact", () => {
  it.each([
    "https://localhost/u",
    "https://app.localhost/u",
    "https://printer.local/u",
    "https://intranet/u",
    "https://2130706433/u",
    "https://0x7f.1/u",
    "https://10.1.2.3/u",
    "https://172.31.0.1/u",
    "https://192.168.1.1/u",
    "https://169.254.169.254/latest",
    "https://100.64.0.1/u",
    "https://0.0.0.0/u",
    "https://224.0.0.1/u",
    "https://[::1]/u",
    "https://[::]/u",
    "https://[fd00::1]/u",
    "https://[fe80::1]/u",
    "https://[ff02::1]/u",
    "https://[::ffff:127.0.0.1]/u",
    "http://list.example/u",
    "not a url",
  ])("refuses %s", (url) => {
    expect(refusedHost(url)).not.toBeNull();
  });

  it.each(["https://list.example/u?x=1", "https://93.184.215.14/u", "https://[2001:db8::1]/u", "https://172.32.0.1/u"])("admits %s", (url) => {
    expect(refusedHost(url)).toBeNull();
  });
});
