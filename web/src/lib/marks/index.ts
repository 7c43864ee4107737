/** Marks beyond folders: stars, tags, VIPs, muted conversations, smart mailboxes, reminders and the extra mail settings. */
export * from "./stars";
export * from "./tags";
export * from "./people";
export * from "./prefs";
export * from "./smart";
export * from "./reminders";
export * from "./blocked";
export * from "./followUp";
