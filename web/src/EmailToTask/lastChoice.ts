/** The dialog's remembered workspace and list, kept between openings. */
import { localStore } from "../lib/workspace/localStore";

const LAST_CHOICE_KEY = "varnoke.thunderbird.last";

export interface LastChoice {
  org?: string;
  list?: string;
}

export function readLastChoice(): LastChoice {
  const got = localStore.getJSON<unknown>(LAST_CHOICE_KEY, {});
  if (!got || typeof got !== "object") return {};
  const { org, list } = got as Record<string, unknown>;
  return { ...(typeof org === "string" ? { org } : {}), ...(typeof list === "string" ? { list } : {}) };
}

/** Merges the given members into the remembered choice. */
export function saveLastChoice(choice: LastChoice): void {
  localStore.set(LAST_CHOICE_KEY, JSON.stringify({ ...readLastChoice(), ...choice }));
}
