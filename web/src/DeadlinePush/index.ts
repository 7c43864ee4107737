export { DeadlinePushControls, type DeadlinePushControlsProps } from "./DeadlinePushControls";
