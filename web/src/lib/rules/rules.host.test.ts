/**
 * Rules over messages stored by the real executor: the order of rules, the
 * one place a message goes, stop, and conditions that give no SQL.
 */
import { beforeAll, describe, expect, it } from "vitest";
import { startStoreHost, type StoreHost } from "../store/testing/storeHost";
import { compileConditions } from "./conditions";
import { evaluateRules, moveRule, listRules, saveRule, type MailRule } from "./rules";

let bed: StoreHost;
const ids: Record<string, number> = {};
const NOW = Date.UTC(2026, 11, 1);

function message(from: string, subject: string, extra = ""): Uint8Array {
  return new TextEncoder().encode(`From: ${from}\r\nTo: me@example.org\r\n${extra}Subject: ${subject}\r\nDate: Mon, 30 Nov 2026 10:00:00 +0000\r\n\r\nBody of ${subject}.\r\n`);
}

function rule(name: string, over: Partial<MailRule>): MailRule {
  return { id: name, name, on: true, match: "all", conditions: [], actions: [], stop: false, ...over };
}

beforeAll(async () => {
  bed = await startStoreHost();
  await bed.store.init();
  await bed.store.ensureLocal();
  ids.invoice = await bed.store.putLocal("local", "INBOX", message("Billing <billing@shop.example>", "Your invoice 42"));
  ids.news = await bed.store.putLocal("local", "INBOX", message("News <news@shop.example>", "Weekly news"));
  ids.hidden = await bed.store.putLocal("local", "INBOX", message("Ann <ann@example.org>", "Lunch?", "Bcc: secret@example.net\r\n"));
});

const inbox = () => Object.values(ids).map((id) => ({ id, account: "local" }));

describe("evaluating rules", () => {
  it("gives the place to the first placing rule; later rules still add tags and stars unless the message left", async () => {
    const rules = [
      rule("shop to trash", { conditions: [{ field: "from", value: "SHOP.example" }], actions: [{ kind: "trash" }] }),
      rule("invoices archived", { conditions: [{ field: "subject", value: "invoice" }], actions: [{ kind: "archive" }, { kind: "tag", key: "$label1" }] }),
      rule("star all shop", { conditions: [{ field: "from", value: "shop" }], actions: [{ kind: "star", colour: 3 }] }),
    ];
    const out = await evaluateRules(bed.sql, rules, inbox(), NOW);
    const invoice = out.find((o) => o.id === ids.invoice)!;
    expect(invoice.place).toEqual({ kind: "trash" });
    expect(invoice.by).toEqual(["shop to trash"]);
    expect(invoice.tags).toEqual([]);
    expect(out.map((o) => o.id).sort()).toEqual([ids.invoice, ids.news].sort());
  });

  it("stop without a place keeps later rules away but keeps its own actions; a move to another mailbox is ignored", async () => {
    const rules = [
      rule("elsewhere", { conditions: [{ field: "from", value: "news" }], actions: [{ kind: "move", account: "other", folder: "News" }, { kind: "read" }] }),
      rule("stop here", { conditions: [{ field: "from", value: "shop" }], actions: [{ kind: "quiet" }], stop: true }),
      rule("never seen", { conditions: [{ field: "from", value: "shop" }], actions: [{ kind: "junk" }] }),
    ];
    const out = await evaluateRules(bed.sql, rules, inbox(), NOW);
    const news = out.find((o) => o.id === ids.news)!;
    expect(news).toMatchObject({ place: null, read: true, quiet: true, by: ["elsewhere", "stop here"] });
    expect(out.every((o) => !o.by.includes("never seen"))).toBe(true);
  });

  it.each<[string, MailRule["match"], string[]]>([
    ["all: punctuation only matches nothing", "all", []],
    ["any: the punctuation is left out, and To or Cc also finds Bcc", "any", ["hidden"]],
  ])("%s", async (_, match, expected) => {
    const conditions = [
      { field: "subject", value: "?!" },
      { field: "to", value: "secret@example.net" },
    ];
    const out = await evaluateRules(bed.sql, [rule("r", { match, conditions, actions: [{ kind: "read" }] })], inbox(), NOW);
    expect(out.map((o) => o.id)).toEqual(expected.map((k) => ids[k]));
  });

  it("keeps Junk and Trash out of a smart mailbox unless it asks for them", async () => {
    await bed.store.ensureFolder("local", "Trash", "/", "trash");
    const binned = await bed.store.putLocal("local", "Trash", message("Shop <bin@shop.example>", "Old offer"));
    const count = async (withTrash: boolean) => {
      const where = compileConditions({ match: "all", conditions: [{ field: "from", value: "shop" }], withTrash }, NOW);
      return (await bed.sql.query<{ id: number }>(`select m.id as id from messages m where ${where.sql}`, where.params)).map((r) => r.id);
    };
    expect(await count(false)).not.toContain(binned);
    expect(await count(true)).toContain(binned);
  });
});

describe("storing rules", () => {
  it("refuses invalid rules with their sentence and keeps the order by moves", async () => {
    await expect(
      saveRule(bed.sql, rule("two places", { conditions: [{ field: "from", value: "x" }], actions: [{ kind: "archive" }, { kind: "trash" }] })),
    ).rejects.toThrow("A message can only go to one place: keep one of Move, Archive, Junk and Trash.");
    await expect(saveRule(bed.sql, rule("empty", { conditions: [{ field: "from", value: " " }], actions: [{ kind: "read" }] }))).rejects.toThrow(
      'Say what "From contains" should look for.',
    );
    await expect(
      saveRule(bed.sql, rule("fwd", { conditions: [{ field: "vip" }], actions: [{ kind: "forward", to: "not an address" }] })),
    ).rejects.toThrow('"not an address" is not an email address to forward to.');
    expect(await listRules(bed.sql)).toEqual([]);

    await saveRule(bed.sql, rule(" a ", { id: "a", conditions: [{ field: "vip" }], actions: [{ kind: "forward", to: " Boss@Example.ORG " }] }));
    await saveRule(bed.sql, rule("b", { conditions: [{ field: "vip" }], actions: [{ kind: "read" }] }));
    await moveRule(bed.sql, "a", -1);
    await moveRule(bed.sql, "b", 1);
    expect((await listRules(bed.sql)).map((r) => r.name)).toEqual(["a", "b"]);
    await moveRule(bed.sql, "b", -1);
    const stored = await listRules(bed.sql);
    expect(stored.map((r) => r.name)).toEqual(["b", "a"]);
    expect(stored[1]!.actions).toEqual([{ kind: "forward", to: "boss@example.org" }]);
  });
});
