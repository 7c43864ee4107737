import { describe, expect, it } from "vitest";
import { exportFileName, importNotice, kindOf } from "./contactsData";
import { addressLines, birthdayInput, birthdayText } from "./format";
import { scaledSize } from "./pictureScaler";

describe("what the Contacts tab says and names", () => {
  it.each([
    [{ added: 0, updated: 0, groups: 0, skipped: 0 }, "Contacts imported: 0 added"],
    [{ added: 2, updated: 1, groups: 0, skipped: 0 }, "Contacts imported: 2 added, 1 already here, brought up to date"],
    [{ added: 1, updated: 0, groups: 1, skipped: 3 }, "Contacts imported: 1 added, 1 group made, 3 skipped"],
    [{ added: 5, updated: 2, groups: 4, skipped: 1 }, "Contacts imported: 5 added, 2 already here, brought up to date, 4 groups made, 1 skipped"],
  ])("the notice for %j", (counts, text) => {
    expect(importNotice(counts)).toBe(text);
  });

  it.each([
    [{ name: "a.VCF", type: null }, "vcard"],
    [{ name: "export", type: "text/x-vcard" }, "vcard"],
    [{ name: "b.vcard", type: "" }, "vcard"],
    [{ name: "google.CSV", type: null }, "csv"],
    [{ name: "data", type: "text/csv; charset=utf-8" }, "csv"],
    [{ name: "scan.pdf", type: "application/pdf" }, null],
    [{ name: "vcf", type: "text/plain" }, null],
  ] as const)("%j is %s", (file, kind) => {
    expect(kindOf(file)).toBe(kind);
  });

  it("writes a file name with _ for every character file systems refuse", () => {
    expect(exportFileName('A/B\\C:D*E?F"G<H>I|J')).toBe("A_B_C_D_E_F_G_H_I_J.vcf");
  });

  it("writes birthdays for the card and the editor, and addresses line by line", () => {
    expect(birthdayText("1980-03-15")).toMatch(/^(15 March|March 15) 1980$/);
    expect(birthdayText("--02-29")).toMatch(/^(29 February|February 29)$/);
    expect(birthdayText("15/03/1980")).toBe("");
    expect(birthdayInput("1980-03-05")).toBe("05/03/1980");
    expect(birthdayInput("--12-01")).toBe("01/12");
    expect(addressLines({ label: null, street: "1 Main St\nFlat 2", city: "Leeds", region: "", postcode: "LS1", country: "UK" })).toEqual([
      "1 Main St",
      "Flat 2",
      "LS1 Leeds",
      "UK",
    ]);
  });

  it.each([
    [1024, 512, 256, 128],
    [100, 50, 100, 50],
    [300, 1000, 77, 256],
    [5000, 1, 256, 1],
  ])("a %i×%i picture is stored at %i×%i", (w, h, sw, sh) => {
    expect(scaledSize(w, h)).toEqual({ width: sw, height: sh });
  });
});
