/** Sender checks: server verdicts, authentication, known senders, look-alike domains and other phishing signals. */
export * from "./headers";
export * from "./domains";
export * from "./known";
export * from "./unsubscribe";
export * from "./receipts";
