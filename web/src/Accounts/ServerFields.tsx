/** One server's fields: host, port, security and user name. */
import type { ServerSettings } from "../lib/accounts/account";
import type { Security } from "../lib/net/connector";

export interface ServerFieldsProps {
  /** The group's legend, also the start of each field's label ("Incoming (IMAP)"). */
  label: string;
  value: ServerSettings;
  onChange: (value: ServerSettings) => void;
}

/** The digits of what was typed, read as a number; 0 when there are none. */
export function portFromTyping(typed: string): number {
  const digits = typed.replace(/\D/g, "");
  return digits === "" ? 0 : Number(digits);
}

export function ServerFields({ label, value, onChange }: ServerFieldsProps) {
  const set = (patch: Partial<ServerSettings>) => onChange({ ...value, ...patch });
  return (
    <fieldset className="rounded-field border border-line px-3 pb-3 pt-1">
      <legend className="t-micro px-1 font-medium">{label}</legend>
      <div className="grid grid-cols-2 gap-2 sm:grid-cols-[1fr_5.5rem_7.5rem]">
        <input
          className="input col-span-2 sm:col-span-1"
          aria-label={`${label} server`}
          placeholder="mail.example.com"
          value={value.host}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => set({ host: e.target.value.trim() })}
        />
        <input
          className="input"
          aria-label={`${label} port`}
          inputMode="numeric"
          value={value.port === 0 ? "" : String(value.port)}
          onChange={(e) => set({ port: portFromTyping(e.target.value) })}
        />
        <select
          className="input"
          aria-label={`${label} security`}
          value={value.security}
          onChange={(e) => set({ security: e.target.value as Security })}
        >
          <option value="tls">SSL/TLS</option>
          <option value="starttls">STARTTLS</option>
        </select>
        <input
          className="input col-span-2 sm:col-span-3"
          aria-label={`${label} user name`}
          placeholder="User name (usually the address)"
          value={value.username}
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => set({ username: e.target.value })}
        />
      </div>
    </fieldset>
  );
}
