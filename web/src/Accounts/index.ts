/** The account screens: adding a mailbox, and each mailbox's settings. */
export { AddMailboxDialog, type AddMailboxDialogProps } from "./AddMailboxDialog";
export { ServerFields, type ServerFieldsProps } from "./ServerFields";
export { AccountSettingsPane, type AccountSettingsPaneProps } from "./AccountSettingsPane";
export { AliasesEditor, type AliasesEditorProps } from "./AliasesEditor";
export { SignatureEditor, type SignatureEditorProps } from "./SignatureEditor";
