/** The import, export and copy dialog, loaded on demand: the default export is the dialog. */
export { TransferDialog, default, type TransferDialogProps } from "./TransferDialog";
