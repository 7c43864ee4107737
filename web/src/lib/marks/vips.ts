/** VIP senders: the table `vips`. */
import type { SqlApi } from "../store/sqlApi";

export interface Vip {
  address: string;
  name: string | null;
}

/** Every VIP, ordered by lower-cased name, or address when there is no name. */
export function listVips(sql: SqlApi): Promise<Vip[]> {
  return sql.query<{ address: string; name: string | null }>(
    "select address, name from vips order by lower(coalesce(nullif(name, ''), address)), address",
  );
}
