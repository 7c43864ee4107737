import { defineConfig } from "vite";

// The shell's own bridge script: a classic script that the desktop shell
// injects at document start to define the page's bridge global.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: "dist-shell",
    emptyOutDir: true,
    lib: {
      entry: "src/lib/bridge/installShellGlobal.ts",
      formats: ["iife"],
      name: "varnokeShellGlobal",
      fileName: () => "shell-global.js",
    },
    target: "es2022",
    minify: false,
  },
});
