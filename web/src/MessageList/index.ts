/** The message list pane and what the window needs to drive it. */
export { MessageList, PAGE_SIZE, type MessageListProps, type QuickFilter } from "./MessageList";
export { OutboxView, type OutboxViewProps } from "./OutboxView";
export { SortMenu, type SortMenuProps } from "./SortMenu";
export { SwipeRow, type SwipeRowProps } from "./SwipeRow";
export { MAIL_DRAG_TYPE } from "./MessageRowView";
export { STAR_COLOURS, DEFAULT_TAGS, loadTags, type ListTag } from "./marks";
export { INBOX_VIEW, sameView, viewKey, viewQuery, type MailView, type ViewContext } from "./view";
