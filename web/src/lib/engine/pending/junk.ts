/** Junk marks: $Junk on and $NotJunk off, or the other way round. */
import type { PendingOf } from "../../store/types";
import { keywordChanges, quietly, type FolderPush } from "./folderPush";

export async function pushJunk(push: FolderPush, ops: PendingOf<"junk" | "notjunk">[]): Promise<void> {
  await keywordChanges(push, "junk marks", ops, async (op) => {
    const [on, off] = op.kind === "junk" ? ["$Junk", "$NotJunk"] : ["$NotJunk", "$Junk"];
    await quietly(() => push.client.uidStore([op.uid], [on], true));
    await quietly(() => push.client.uidStore([op.uid], [off], false));
  });
}
