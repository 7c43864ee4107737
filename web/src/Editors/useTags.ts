/** The defined tags, reloaded when they change. */
import { appController } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { listTags, type MailTag } from "../lib/marks/tags";

export const TAGS_SCOPE = scope.settings("tags");

export function useTags(): { tags: MailTag[]; loaded: boolean } {
  const state = useData(() => listTags(appController().store.sql), [], [] as MailTag[], [TAGS_SCOPE]);
  return { tags: state.data, loaded: !state.loading || state.data.length > 0 };
}
