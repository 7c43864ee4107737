/** The further addresses an account sends as. */
import { useState } from "react";
import { X } from "lucide-react";
import { addAlias, type MailAccount, type SenderIdentity } from "../lib/accounts/account";
import { errorText } from "../lib/controller/accessor";
import { useToast } from "../lib/ui";

export interface AliasesEditorProps {
  /** The working copy of the account. */
  account: MailAccount;
  onChange: (aliases: SenderIdentity[]) => void;
}

export function AliasesEditor({ account, onChange }: AliasesEditorProps) {
  const toast = useToast();
  const [address, setAddress] = useState("");
  const [name, setName] = useState("");
  const aliases = account.aliases ?? [];

  const add = () => {
    if (address.trim() === "") return;
    try {
      onChange(addAlias(account, { address, name }));
      setAddress("");
      setName("");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    add();
  };

  return (
    <div>
      <p className="t-meta mb-1">Other addresses you send from with this mailbox (aliases)</p>
      <div role="group" aria-label="Other addresses" className="space-y-1">
        {aliases.map((a) => (
          <div key={a.address} className="flex items-center gap-2 rounded-control bg-surface-sunken px-2 py-1 text-sm">
            <span className="min-w-0 flex-1 truncate">{a.name ? `${a.name} <${a.address}>` : a.address}</span>
            <button
              type="button"
              className="btn-ghost p-1"
              aria-label={`Remove ${a.address}`}
              title="Remove"
              onClick={() => onChange(aliases.filter((x) => x.address !== a.address))}
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        ))}
        <div className="flex gap-2">
          <input
            className="input"
            type="email"
            aria-label="Another address"
            placeholder="sales@example.com"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
            onKeyDown={onEnter}
          />
          <input
            className="input"
            aria-label="Name for that address"
            placeholder={account.name || "Name (optional)"}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onEnter}
          />
          <button type="button" className="btn-outline" onClick={add} disabled={address.trim() === ""}>
            Add
          </button>
        </div>
      </div>
      <p className="t-micro mt-1">
        Write from them with From; a reply goes from the address the message came to. The server must allow it — cPanel and
        Plesk do for addresses of the same domain and forwarders; Gmail and Microsoft only for addresses added there first.
      </p>
    </div>
  );
}
