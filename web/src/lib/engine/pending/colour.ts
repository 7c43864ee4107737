/** Flag colours as the three $MailFlagBit keywords, each bit set or cleared. */
import type { PendingOf } from "../../store/types";
import { keywordChanges, quietly, type FolderPush } from "./folderPush";

const COLOUR_BITS = ["$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"];

export async function pushColours(push: FolderPush, ops: PendingOf<"colour">[]): Promise<void> {
  await keywordChanges(push, "flag colours", ops, async (op) => {
    const n = Number(op.target);
    const on = COLOUR_BITS.filter((_, bit) => n & (1 << bit));
    const off = COLOUR_BITS.filter((_, bit) => !(n & (1 << bit)));
    await quietly(() => push.client.uidStore([op.uid], on, true));
    await quietly(() => push.client.uidStore([op.uid], off, false));
  });
}
