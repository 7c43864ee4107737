/** Mail rules and the conditions they share with smart mailboxes. */
export * from "./conditions";
export * from "./rules";
