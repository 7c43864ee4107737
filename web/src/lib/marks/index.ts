/** Marks beyond folders: stars, tags, VIPs, muted conversations, smart mailboxes, reminders and the extra mail settings. */
export { STAR_COLOURS, starColour, type StarColour } from "./stars";
export * from "./tags";
export { isVip, listVips, setVip, type Vip } from "./vips";
export { mutedCount, unmuteAll } from "./muted";
export { deleteSmartMailbox, listSmartMailboxes, type SmartMailbox } from "./smart";
export { reminderCount } from "./reminders";
export * from "./prefs";
export { blockSender, isBlocked, listBlocked, normaliseBlockEntry, unblockSender } from "./blocked";
