/**
 * Copies the spelling dictionaries from their npm packages into `dict/` of
 * the built page, under the base names the spell checker asks for, and
 * writes `dict/LICENSES.txt` with the three licence texts. The files are
 * copied after the bundle is written, never through the module graph, so
 * the large Greek list is only ever fetched on request.
 */
import { copyFileSync, mkdirSync, readFileSync, writeFileSync, createReadStream, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Plugin } from "vite";

interface Dictionary {
  /** Base name under dict/. */
  name: string;
  /** The npm package holding index.aff, index.dic and license. */
  pkg: string;
  /** Section heading in LICENSES.txt. */
  heading: string;
}

/** In the order of the licence file. */
export const DICTIONARIES: readonly Dictionary[] = [
  {
    name: "en-gb",
    pkg: "dictionary-en-gb",
    heading: 'British English: en_GB-ise Hunspell Dictionary (SCOWL, "ise" spelling)',
  },
  { name: "en-us", pkg: "dictionary-en", heading: "American English: en_US Hunspell Dictionary (SCOWL)" },
  {
    name: "el",
    pkg: "dictionary-el",
    heading:
      "Greek: el_GR Greek dictionary for Hunspell (elspell), used here under the Mozilla Public License 1.1, one of its three licences",
  },
];

function packageDir(root: string, pkg: string): string {
  return resolve(root, "node_modules", pkg);
}

/** The text of dict/LICENSES.txt. */
export function licensesText(root: string): string {
  return DICTIONARIES.map((d) => {
    const body = readFileSync(join(packageDir(root, d.pkg), "license"), "utf8").trimEnd();
    const rule = "=".repeat(72);
    return `${rule}\n${d.heading}\n${rule}\n\n${body}\n`;
  }).join("\n");
}

/** Writes dict/ into the output folder and serves it from the development server. */
export function dictionariesPlugin(root: string = process.cwd()): Plugin {
  let outDir = "dist";
  return {
    name: "varnoke-dictionaries",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    writeBundle() {
      const dir = join(outDir, "dict");
      mkdirSync(dir, { recursive: true });
      for (const d of DICTIONARIES) {
        for (const ext of ["aff", "dic"]) {
          copyFileSync(join(packageDir(root, d.pkg), `index.${ext}`), join(dir, `${d.name}.${ext}`));
        }
      }
      writeFileSync(join(dir, "LICENSES.txt"), licensesText(root));
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const m = /^\/dict\/([A-Za-z-]+)\.(aff|dic|txt)$/.exec(req.url?.split("?")[0] ?? "");
        if (!m) return next();
        res.setHeader("Content-Type", "text/plain; charset=utf-8");
        if (m[1] === "LICENSES" && m[2] === "txt") return void res.end(licensesText(root));
        const d = DICTIONARIES.find((x) => x.name === m[1]);
        const file = d && m[2] !== "txt" ? join(packageDir(root, d.pkg), `index.${m[2]}`) : "";
        if (!file || !existsSync(file)) return next();
        createReadStream(file).pipe(res);
      });
    },
  };
}
