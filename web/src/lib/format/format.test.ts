import { describe, expect, it } from "vitest";
import { formatBytes, fullDateTime, listDate } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1572864, "1.5 MB"],
    [1073741823, "1024.0 MB"],
    [3221225472, "3.00 GB"],
  ])("%i bytes is %s", (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });
});

describe("listDate", () => {
  // Wednesday 12 March 2025, 15:00 local time.
  const now = new Date(2025, 2, 12, 15, 0).getTime();
  const at = (...p: [number, number, number, number?, number?]) => new Date(p[0], p[1], p[2], p[3] ?? 0, p[4] ?? 0).getTime();

  it.each([
    ["today's start", at(2025, 2, 12, 0, 0), "00:00"],
    ["today", at(2025, 2, 12, 9, 5), "09:05"],
    ["yesterday", at(2025, 2, 11, 23, 59), "Tue"],
    ["six days before", at(2025, 2, 6, 0, 0), "Thu"],
    ["seven days before", at(2025, 2, 5, 12, 0), "5 Mar"],
    ["this year", at(2025, 0, 1, 12, 0), "1 Jan"],
    ["last year", at(2024, 11, 31, 12, 0), "31 Dec 2024"],
  ])("%s", (_name, ms, want) => {
    expect(listDate(ms, now, "en-GB")).toBe(want);
  });

  it("writes a full date and time", () => {
    expect(fullDateTime(at(2025, 2, 4, 9, 30), "en-GB")).toBe("Tue, 4 Mar 2025, 09:30");
  });
});
