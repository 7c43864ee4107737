/** Doubts about the sender: a failed sender check and the tricks of someone pretending to be another. */
import { TriangleAlert } from "lucide-react";
import { ownAddresses, type MailAccount } from "../../lib/accounts/account";
import { appController } from "../../lib/controller/accessor";
import { scope } from "../../lib/controller/changes";
import { useData } from "../../lib/data/useData";
import { JUNK_PREFS_KEY, NOT_JUNK_KEY, junkPrefs } from "../../lib/junk";
import type { ParsedMessage } from "../../lib/mime/parseMessage";
import { authWarning, knownSenders, phishingSignals, phishingTexts, readAuthResults } from "../../lib/senders";
import type { MessageRow } from "../../lib/store/types";
import { messageHeaders } from "./headers";
import { Note } from "./Note";

/** The warnings for a message, in the order they are shown; empty when the setting is off. */
export async function senderWarnings(row: Pick<MessageRow, "from_name" | "from_addr">, parsed: ParsedMessage): Promise<string[]> {
  const store = appController().store;
  if (!(await junkPrefs(store.sql)).warn) return [];
  const h = messageHeaders(parsed);
  const sender = (row.from_addr ?? "").trim().toLowerCase();
  const out: string[] = [];
  const auth = authWarning(readAuthResults(h, sender || null));
  if (auth) out.push(auth);
  if (sender === "") return out;
  const known = await knownSenders(store.sql, ownAddresses(await store.accounts<MailAccount>()));
  const signals = phishingSignals({ fromName: row.from_name, fromAddr: sender, replyTo: parsed.replyTo[0]?.address ?? null, headers: h }, known);
  return out.concat(phishingTexts(signals, sender));
}

export function SenderWarning({ row, parsed }: { row: MessageRow; parsed: ParsedMessage }) {
  const { data } = useData(
    async () => ({ parsed, warnings: await senderWarnings(row, parsed) }),
    [parsed, row.from_name, row.from_addr],
    { parsed: null as ParsedMessage | null, warnings: [] as string[] },
    [scope.settings(JUNK_PREFS_KEY), scope.settings(NOT_JUNK_KEY), scope.contacts(), scope.accounts()],
  );
  if (data.parsed !== parsed || data.warnings.length === 0) return null;
  return (
    <Note label="Sender check" tone="warning" icon={<TriangleAlert size={15} />}>
      <ul className="flex flex-col gap-1">
        {data.warnings.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
      <p className="mt-1 font-medium">Don't open its links or attachments, or answer it, unless you are sure.</p>
    </Note>
  );
}
