/**
 * The build id sent with every error report: the short source revision, with
 * "-dirty" when the work tree held uncommitted changes; "dev" without git.
 */
import { execFileSync } from "node:child_process";

export function buildId(cwd: string = process.cwd()): string {
  if (process.env.VARNOKE_BUILD_ID) return process.env.VARNOKE_BUILD_ID;
  try {
    const git = (...args: string[]) =>
      execFileSync("git", args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
    const rev = git("rev-parse", "--short=10", "HEAD");
    const dirty = git("status", "--porcelain", "--untracked-files=no") !== "";
    return dirty ? `${rev}-dirty` : rev;
  } catch {
    return "dev";
  }
}
