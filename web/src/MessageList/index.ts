/** The message list pane and what the window needs to drive it. */
export { MessageList, PAGE_SIZE, type MessageListProps, type QuickFilter } from "./MessageList";
export { OutboxView, type OutboxViewProps } from "./OutboxView";
export { SortMenu, type SortMenuProps } from "./SortMenu";
export { SwipeRow, type SwipeRowProps } from "./SwipeRow";
export { MAIL_DRAG_TYPE } from "./MessageRowView";
export { viewKey, viewQuery, type ViewContext } from "./view";
