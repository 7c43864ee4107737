/** The Settings dialog. */
export { SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
