/** The task drawer and what surrounds it, for the workspace calendar page. */
export { TaskDrawer, type TaskDrawerProps } from "./TaskDrawer";
export { TaskErrorBoundary } from "./TaskErrorBoundary";
export { TaskAccessProvider, useSmartAssign, type SmartAssign } from "./assign";
export { DrawerEnvProvider, useTaskAccess, type DrawerEnv } from "./env";
