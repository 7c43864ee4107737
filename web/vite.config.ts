import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served by the shell from its embedded asset table, so every
// path is relative and no inline script may be emitted besides the theme
// script of index.html (whose hash is listed in the security policy).
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
  },
  server: { port: 5191, strictPort: true },
});
