/** A request for a read receipt: asked, sent by itself, or nothing, as the account's setting says. */
import { useEffect, useState } from "react";
import { MailCheck } from "lucide-react";
import { LOCAL_ID, ownAddresses, type MailAccount } from "../../lib/accounts/account";
import { appController, errorText } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { useData } from "../../lib/data/useData";
import { logFailure } from "../../lib/errors/log";
import type { ParsedMessage } from "../../lib/mime/parseMessage";
import { receiptAnswer, receiptOnShow, receiptRequest } from "../../lib/senders";
import type { MessageRow } from "../../lib/store/types";
import { useToast } from "../../lib/ui";
import { messageHeaders } from "./headers";
import { Note, NoteButton } from "./Note";

/** Messages whose receipt went by itself in this run of the page: each is sent once. */
const sentByItself = new Set<number>();

export interface ReceiptBannerProps {
  row: MessageRow;
  parsed: ParsedMessage;
  account: MailAccount | null;
  inJunk: boolean;
}

async function whatToDo(row: MessageRow, parsed: ParsedMessage, account: MailAccount | null, inJunk: boolean) {
  if (!account || account.id === LOCAL_ID || !account.smtp) return receiptOnShow({ canSend: false, inJunk, setting: "never", request: null, answer: null });
  const store = appController().store;
  const request = receiptRequest(messageHeaders(parsed), row, ownAddresses(await store.accounts<MailAccount>()));
  const answer = request ? await receiptAnswer(store.sql, row) : null;
  return receiptOnShow({ canSend: true, inJunk, setting: account.receipts ?? "ask", request, answer });
}

export function ReceiptBanner({ row, parsed, account, inJunk }: ReceiptBannerProps) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);
  const { data } = useData(
    async () => ({ parsed, asks: await whatToDo(row, parsed, account, inJunk) }),
    [parsed, account, inJunk, row.mdn_sent],
    { parsed: null as ParsedMessage | null, asks: { kind: "nothing" } as Awaited<ReturnType<typeof whatToDo>> },
    [scope.message(row.id), scope.accounts()],
  );
  const asks = data.parsed === parsed ? data.asks : null;

  useEffect(() => {
    if (asks?.kind !== "send" || sentByItself.has(row.id)) return;
    sentByItself.add(row.id);
    appController().sendReceipt(row, asks.to, true).catch(logFailure("sending a read receipt by itself"));
  }, [asks, row]);

  if (asks?.kind !== "offer") return null;
  const who = asks.to.name || asks.to.address;
  const send = async () => {
    setBusy(true);
    try {
      await appController().sendReceipt(row, asks.to, false);
      toast("Receipt sent");
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };
  const decline = async () => {
    try {
      await appController().receiptHandled(row, "declined");
      appController().changed();
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  return (
    <Note
      label="Read receipt"
      icon={<MailCheck size={15} />}
      actions={
        <>
          <NoteButton disabled={busy} busy={busy} onClick={() => void send()}>
            Send a receipt
          </NoteButton>
          <NoteButton disabled={busy} onClick={() => void decline()}>
            Don’t send
          </NoteButton>
        </>
      }
    >
      {who} asked to be told when you open this.
    </Note>
  );
}
