/** The account screens: adding a mailbox, and each mailbox's settings. */
export { AddMailboxDialog, type AddMailboxDialogProps } from "./AddMailboxDialog";
export { ServerFields, type ServerFieldsProps } from "./ServerFields";
