/**
 * The query-cache keys of the workspace reads, in one place, so that the
 * screens that read and the live refresh that reloads agree on them. Every
 * key starts with "ws"; every task list starts with `taskLists`.
 */
export const wsKeys = {
  all: ["ws"] as const,
  /** The prefix of every list of tasks (calendar deadlines, the user's deadlines and tasks). */
  taskLists: ["ws", "tasks"] as const,
  calendarTasks: (orgId: string) => ["ws", "tasks", "calendar", orgId] as const,
  myDeadlines: (orgId: string, userId: string) => ["ws", "tasks", "deadlines", orgId, userId] as const,
  myTasks: (orgId: string, userId: string) => ["ws", "tasks", "mine", orgId, userId] as const,
  task: (taskId: string) => ["ws", "task", taskId] as const,
  subtasks: (parentId: string) => ["ws", "subtasks", parentId] as const,
  locations: (taskId: string) => ["ws", "locations", taskId] as const,
  allowedStates: (taskId: string) => ["ws", "allowedStates", taskId] as const,
  comments: (taskId: string) => ["ws", "comments", taskId] as const,
  activity: (taskId: string) => ["ws", "activity", taskId] as const,
  files: (taskId: string) => ["ws", "files", taskId] as const,
  checklists: (taskId: string) => ["ws", "checklists", taskId] as const,
  dependencies: (taskId: string) => ["ws", "dependencies", taskId] as const,
  watchers: (taskId: string) => ["ws", "watchers", taskId] as const,
  timeEntries: (taskId: string) => ["ws", "time", taskId] as const,
  runningTimer: (userId: string) => ["ws", "timer", userId] as const,
  statuses: (listId: string) => ["ws", "statuses", listId] as const,
  /** The prefix of the status-related reads of tasks (plan, statistics, periods). */
  statusRelated: ["ws", "statusInfo"] as const,
  statusPlan: (taskId: string) => ["ws", "statusInfo", "plan", taskId] as const,
  statistics: (taskId: string) => ["ws", "statusInfo", "stats", taskId] as const,
  statusPeriods: (taskId: string) => ["ws", "statusInfo", "periods", taskId] as const,
  statePeriods: (taskId: string) => ["ws", "statusInfo", "states", taskId] as const,
  emails: (taskId: string) => ["ws", "emails", taskId] as const,
  git: (taskId: string) => ["ws", "git", taskId] as const,
  taskTypes: (orgId: string) => ["ws", "taskTypes", orgId] as const,
  profile: (userId: string) => ["ws", "profile", userId] as const,
  workspaces: (userId: string) => ["ws", "workspaces", userId] as const,
  tree: (orgId: string) => ["ws", "tree", orgId] as const,
  members: (orgId: string) => ["ws", "members", orgId] as const,
  tags: (orgId: string) => ["ws", "tags", orgId] as const,
  fields: (orgId: string) => ["ws", "fields", orgId] as const,
  featureGrants: (orgId: string) => ["ws", "featureGrants", orgId] as const,
  taskStates: (orgId: string) => ["ws", "taskStates", orgId] as const,
  myShares: (orgId: string, userId: string) => ["ws", "myShares", orgId, userId] as const,
  mySpaceIds: (orgId: string, userId: string) => ["ws", "mySpaceIds", orgId, userId] as const,
  workspaceStatus: (orgId: string) => ["ws", "workspaceStatus", orgId] as const,
};
