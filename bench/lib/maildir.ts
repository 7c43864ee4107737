// The message files of a Maildir (its cur and new folders), in a stable order.
import { readdirSync } from "node:fs";
import { join } from "node:path";

export function maildirFiles(maildir: string, limit = Infinity): string[] {
  const files: string[] = [];
  for (const sub of ["cur", "new"]) {
    try {
      for (const name of readdirSync(join(maildir, sub))) files.push(join(maildir, sub, name));
    } catch {
      // a Maildir may lack one of them
    }
  }
  return files.sort().slice(0, limit);
}
