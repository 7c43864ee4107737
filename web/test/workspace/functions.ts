/**
 * The stand-in's own edge functions: `ics` (the private deadline feed by its
 * token) and `caldav` (connecting a CalDAV server with a one-time token).
 * The real servers behind them are not stood in: `caldav` accepts any https
 * address and makes the "Varnoke" calendar there on paper only.
 */
import type pg from "pg";
import { Answer } from "./http";
import type { EdgeFunction } from "./standIn";

const icsText = (s: string) => s.replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\r?\n/g, "\\n");
const icsTime = (d: Date) => d.toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");

export function builtinFunctions(pool: pg.Pool): Record<string, EdgeFunction> {
  return {
    async ics({ method, query }) {
      if (method !== "GET") return new Answer(405, { error: "GET only" });
      const got = await pool.query<{ id: string; name: string; due_date: Date }>(
        `select t.id, t.name, t.due_date from calendar_feeds f join task_assignees a on a.user_id = f.user_id
         join tasks t on t.id = a.task_id where f.token = $1 and t.due_date is not null and not t.archived order by t.due_date`,
        [query.get("t") ?? ""],
      );
      const known = await pool.query("select 1 from calendar_feeds where token = $1", [query.get("t") ?? ""]);
      if (!known.rows.length) return new Answer(404, { error: "No such calendar." });
      const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Varnoke stand-in//EN"];
      for (const t of got.rows) {
        lines.push("BEGIN:VEVENT", `UID:${t.id}`, `DTSTAMP:${icsTime(new Date())}`, `DTSTART:${icsTime(t.due_date)}`, `SUMMARY:${icsText(t.name)}`, "END:VEVENT");
      }
      lines.push("END:VCALENDAR", "");
      return new Answer(200, Buffer.from(lines.join("\r\n")), { "content-type": "text/calendar; charset=utf-8" });
    },

    async caldav({ method, body, caller }) {
      if (method !== "POST") return new Answer(405, { error: "POST only" });
      let input: { action?: unknown; token?: unknown; entered?: unknown; username?: unknown; password?: unknown };
      try {
        input = JSON.parse(body.toString("utf8")) as typeof input;
      } catch {
        return new Answer(400, { error: "Send JSON." });
      }
      if (input.action !== "connect") return new Answer(400, { error: "Unknown action." });
      const token = await pool.query<{ user_id: string }>("delete from caldav_connects where token = $1 returning user_id", [String(input.token ?? "")]);
      const user = token.rows[0]?.user_id;
      if (!user || user !== caller.userId) return new Answer(401, { error: "That connection request has expired. Try again." });
      let host: string;
      try {
        const url = new URL(String(input.entered ?? "").includes("://") ? String(input.entered) : `https://${String(input.entered ?? "")}`);
        if (url.protocol !== "https:") throw new Error("not https");
        host = url.hostname;
      } catch {
        return new Answer(400, { error: "That is not a calendar server address." });
      }
      if (!input.username || !input.password) return new Answer(400, { error: "Give the username and the app password." });
      await pool.query("insert into caldav_targets (user_id, host, username) values ($1, $2, $3)", [user, host, String(input.username)]);
      return new Answer(200, { made: true, calendar: "Varnoke", host });
    },
  };
}
