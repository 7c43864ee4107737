/** The email-to-task dialog, loaded on demand: the default export is the dialog. */
export { EmailToTaskDialog, default, type EmailToTaskDialogProps } from "./EmailToTaskDialog";
export { MeetingSection } from "./MeetingSection";
export { buildMailHostItem, type MailHostItem } from "./mailHostItem";
