import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { addEdge, describeCycle, findCycle, folderGraph, type FolderGraph } from "../../tools/folderGraph";

function graphOf(edges: readonly string[]): FolderGraph {
  const graph: FolderGraph = new Map();
  for (const edge of edges) {
    const [from, to] = edge.split("->");
    addEdge(graph, from, to, `${from}/x.ts`);
  }
  return graph;
}

describe("finding a cycle between folders", () => {
  it.each([
    ["a chain", ["screens->controller", "controller->store", "store->bridge"], null],
    ["a diamond", ["a->b", "a->c", "b->d", "c->d"], null],
    ["two folders importing each other", ["junk->senders", "senders->junk"], ["junk", "senders", "junk"]],
    ["a loop behind a clean start", ["a->b", "b->c", "c->d", "d->b"], ["b", "c", "d", "b"]],
  ])("%s", (_name, edges, cycle) => {
    expect(findCycle(graphOf(edges))).toEqual(cycle);
  });
});

describe("reading the folder graph", () => {
  let root: string | null = null;
  afterEach(() => {
    if (root) rmSync(root, { recursive: true, force: true });
    root = null;
  });

  it("counts type-only, re-exported and dynamic imports, and leaves out tests, files at the top and packages", () => {
    root = mkdtempSync(join(tmpdir(), "folder-graph-"));
    const files: Record<string, string> = {
      "a/one.ts": 'import type { B } from "../b/two";\nexport const one = 1;',
      "b/two.ts": 'export type B = number;\nexport { three } from "../c/three";',
      "c/three.ts": 'export const three = () => import("../d/four");',
      "d/four.ts": 'import { useState } from "react";\nimport { one } from "./nested/five";\nexport { useState, one };',
      "d/nested/five.ts": 'export const one = 1;',
      "d/four.test.ts": 'import { one } from "../a/one";',
      "top.ts": 'import { one } from "./a/one";',
    };
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const graph = folderGraph(root);
    expect(Object.fromEntries([...graph].map(([from, out]) => [from, [...out.keys()]]))).toEqual({
      a: ["b"],
      b: ["c"],
      c: ["d"],
      d: [],
    });
    expect(findCycle(graph)).toBeNull();
    addEdge(graph, "d", "a", "d/four.ts imports ../a/one");
    expect(describeCycle(graph, findCycle(graph)!)).toBe(
      [
        "a → b → c → d → a",
        "  a → b: a/one.ts imports ../b/two",
        "  b → c: b/two.ts imports ../c/three",
        "  c → d: c/three.ts imports ../d/four",
        "  d → a: d/four.ts imports ../a/one",
      ].join("\n"),
    );
  });
});

describe("the page's library", () => {
  it("has folders that import one another in one direction only", () => {
    const graph = folderGraph(dirname(fileURLToPath(import.meta.url)));
    const cycle = findCycle(graph);
    expect(cycle && describeCycle(graph, cycle), "an import that closes a loop between folders of web/src/lib").toBeNull();
  });
});
