// The benchmarks call the shell the way the page's tests do in Node.
export { httpShell } from "../../web/test/httpShell";
