/** The tag, rule and smart mailbox editors, and the Tags and Rules panes of Settings. */
export { ColourPicker, type ColourPickerProps } from "./ColourPicker";
export { TagMenu, type TagMenuProps } from "./TagMenu";
export { TagChips, TagDots, type TagChipsProps, type TagDotsProps } from "./TagChips";
export { TagsPane } from "./TagsPane";
export { RulesPane } from "./RulesPane";
export { RuleEditor, RuleFromMessage, type RuleEditorProps, type RuleFromMessageProps } from "./RuleEditor";
export { SmartMailboxEditor, type SmartMailboxEditorProps } from "./SmartMailboxEditor";
export { ruleSummary } from "./ruleText";
