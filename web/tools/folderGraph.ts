/**
 * The folder-level import graph of a source tree: an edge A → B when a
 * non-test file under A/ imports a file under B/. Used to keep the layers of
 * web/src/lib pointing one way.
 */
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

/** Each folder's outgoing edges, with the importing file and the specifier that makes each. */
export type FolderGraph = Map<string, Map<string, string[]>>;

const SOURCE = /\.(ts|tsx)$/;
const NOT_SOURCE = /(\.test\.tsx?|\.d\.ts)$/;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return SOURCE.test(entry.name) && !NOT_SOURCE.test(entry.name) ? [path] : [];
  });
}

/** Adds the edge `from → to` made by `where`. */
export function addEdge(graph: FolderGraph, from: string, to: string, where: string): void {
  let out = graph.get(from);
  if (!out) graph.set(from, (out = new Map()));
  if (!graph.has(to)) graph.set(to, new Map());
  out.set(to, [...(out.get(to) ?? []), where]);
}

/** Reads every relative import (static, re-export, dynamic, type-only) of the folders under `root`. */
export function folderGraph(root: string): FolderGraph {
  const base = resolve(root);
  const graph: FolderGraph = new Map();
  for (const file of sourceFiles(base)) {
    const parts = relative(base, file).split(sep);
    if (parts.length < 2) continue; // a file straight under root belongs to no folder
    const from = parts[0];
    if (!graph.has(from)) graph.set(from, new Map());
    const { importedFiles } = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
    for (const { fileName } of importedFiles) {
      if (!fileName.startsWith(".")) continue;
      const target = relative(base, resolve(dirname(file), fileName)).split(sep);
      if (target[0] === ".." || target.length < 2 || target[0] === from) continue;
      addEdge(graph, from, target[0], `${parts.join("/")} imports ${fileName}`);
    }
  }
  return graph;
}

/**
 * One cycle of the graph as its folders in order (the first repeated at the
 * end), or null when the graph has none.
 */
export function findCycle(graph: FolderGraph): string[] | null {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    state.set(node, "open");
    path.push(node);
    for (const next of [...(graph.get(node)?.keys() ?? [])].sort()) {
      if (state.get(next) === "open") return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(node, "done");
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    if (state.has(node)) continue;
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

/** A cycle written out with the imports that make each of its edges. */
export function describeCycle(graph: FolderGraph, cycle: string[]): string {
  const lines = [cycle.join(" → ")];
  for (let i = 0; i + 1 < cycle.length; i++) {
    const where = graph.get(cycle[i])?.get(cycle[i + 1]) ?? [];
    lines.push(`  ${cycle[i]} → ${cycle[i + 1]}: ${where.join("; ")}`);
  }
  return lines.join("\n");
}
