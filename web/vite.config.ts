import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { runtimeConfigPlugin } from "./tools/runtimeConfig.ts";
import { dictionariesPlugin } from "./tools/dictionaries.ts";
import { buildId } from "./tools/buildId.ts";

// The page is served by the shell from its embedded asset table, so every
// path is relative and no inline script may be emitted besides the theme
// script of index.html (whose hash is listed in the security policy): the
// module-preload polyfill would be a second one.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), runtimeConfigPlugin(), dictionariesPlugin(import.meta.dirname)],
  define: {
    __VARNOKE_BUILD_ID__: JSON.stringify(buildId(import.meta.dirname)),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            // The UI library with the native bridge and the UI kit: shared by every chunk.
            {
              name: "ui",
              test: /node_modules[\\/](react|react-dom|scheduler|lucide-react)[\\/]|src[\\/]lib[\\/](ui|bridge)[\\/]/,
            },
          ],
        },
      },
    },
  },
  // The spell-check worker is a module worker and shares chunks with nothing.
  worker: { format: "es" },
  server: { port: 5191, strictPort: true },
});
