export { DeadlinePushControls, type DeadlinePushControlsProps } from "./DeadlinePushControls";
export { DeadlinePush, calendarLinksKey, orgSettingsKey } from "./DeadlinePush";
