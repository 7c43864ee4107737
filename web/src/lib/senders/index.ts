/** Sender checks: server verdicts, authentication, known senders, look-alike domains and other phishing signals. */
export * from "../mime/serverHeaders";
export * from "./domains";
export * from "./known";
export * from "./unsubscribe";
export * from "./receipts";
