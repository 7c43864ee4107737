/**
 * The column of notes and cards between the header and the body, in their
 * order. Each slot decides by itself whether it applies; the ones whose
 * logic is not in the program yet show nothing.
 */
import type { ReactNode } from "react";
import type { MailAccount } from "../lib/accounts/account";
import type { ParsedMessage } from "../lib/mime/parseMessage";
import type { MailFolder, MessageRow } from "../lib/store/types";
import { DateChips } from "./banners/DateChips";
import { InvitationCard } from "./banners/InvitationCard";
import { ConversationPanel } from "./banners/ConversationPanel";
import { FollowUpBanner } from "./banners/FollowUpBanner";
import { JunkReasonBanner } from "./banners/JunkReasonBanner";
import { MutedNote } from "./banners/MutedNote";
import { ReceiptBanner } from "./banners/ReceiptBanner";
import { RemindMeBanner } from "./banners/RemindMeBanner";
import { SenderWarning } from "./banners/SenderWarning";
import { UnsubscribeBanner, unsubscribeInfo } from "./banners/UnsubscribeBanner";

export interface BannerContext {
  row: MessageRow;
  /** Null until the message has been read. */
  parsed: ParsedMessage | null;
  account: MailAccount | null;
  folders: readonly MailFolder[];
  /** The role of the row's folder, or null. */
  role: string | null;
  /** The invitation's calendar text, once the message is read. */
  invitationText: string | null;
  onOpen: (id: number) => void;
  /** Runs one of the window's actions on the given messages (the open one when none are given). */
  onAct: (kind: "delete" | "notjunk", ids?: number[]) => void;
  /** Opens a reply to the open message. */
  onReply: (kind: "reply" | "all" | "forward") => void;
}

/** One banner: its name (for the order below) and what it shows for a message, or null. */
export interface BannerSlot {
  name: string;
  show: (context: BannerContext) => ReactNode;
}

const nothing = () => null;

function unsubscribeSlot(c: BannerContext): ReactNode {
  const info = unsubscribeInfo(c.parsed);
  return info && <UnsubscribeBanner row={c.row} info={info} />;
}

/**
 * The slots in the reader's order: conversation, invitation, junk reason,
 * Remind Me, muted, Follow Up, date chips, sender warning, read receipt and
 * unsubscribe offer.
 */
export const BANNER_SLOTS: BannerSlot[] = [
  { name: "conversation", show: (c) => <ConversationPanel row={c.row} folders={c.folders} onOpen={c.onOpen} onDelete={(ids) => c.onAct("delete", ids)} /> },
  { name: "invitation", show: (c) => (c.row.invite != null ? <InvitationCard context={c} /> : null) },
  { name: "junkReason", show: (c) => c.role === "junk" && <JunkReasonBanner row={c.row} onNotJunk={() => c.onAct("notjunk")} /> },
  { name: "remindMe", show: (c) => <RemindMeBanner row={c.row} /> },
  { name: "muted", show: (c) => <MutedNote row={c.row} /> },
  { name: "followUp", show: (c) => c.role === "sent" && <FollowUpBanner row={c.row} onFollowUp={() => c.onReply("all")} /> },
  { name: "dateChips", show: (c) => (c.role !== "junk" && c.row.invite == null && c.parsed ? <DateChips context={c} /> : null) },
  { name: "senderWarning", show: (c) => c.parsed && c.role !== "sent" && c.role !== "drafts" && <SenderWarning row={c.row} parsed={c.parsed} /> },
  { name: "receipt", show: (c) => c.parsed && <ReceiptBanner row={c.row} parsed={c.parsed} account={c.account} inJunk={c.role === "junk"} /> },
  { name: "unsubscribe", show: (c) => c.role !== "junk" && unsubscribeSlot(c) },
];

export function ReaderBanners({ context }: { context: BannerContext }) {
  const shown = BANNER_SLOTS.map((slot) => ({ name: slot.name, node: slot.show(context) })).filter((s) => s.node != null);
  if (shown.length === 0) return null;
  return (
    <div className="flex flex-col gap-2 [&:not(:has(>div:not(:empty)))]:hidden">
      {shown.map((s) => (
        <div key={s.name} className="empty:hidden">
          {s.node}
        </div>
      ))}
    </div>
  );
}

/** The calendar text of a message's invitation: its first calendar part, read as UTF-8. */
export function invitationText(parsed: ParsedMessage): string | null {
  const part = parsed.attachments.find(
    (a) => a.mimeType.toLowerCase().startsWith("text/calendar") || a.filename.toLowerCase().endsWith(".ics"),
  );
  return part ? new TextDecoder().decode(part.bytes) : null;
}
