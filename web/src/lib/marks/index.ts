/** Marks beyond folders: stars, tags, VIPs, smart mailboxes and reminders. */
export { STAR_COLOURS, starColour, type StarColour } from "./stars";
export { DEFAULT_TAGS, keywordDisplayName, listTags, type MailTag } from "./tags";
export { listVips, type Vip } from "./vips";
export { deleteSmartMailbox, listSmartMailboxes, type SmartMailbox } from "./smart";
export { reminderCount } from "./reminders";
