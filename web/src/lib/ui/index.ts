/** The UI kit: every screen builds on these pieces. */
export { LayerStack, layerZIndex, useLayer, type Layer, type LayerKind, type LayerOptions, type LayerState } from "./layerStack";
export { Modal, type ModalProps } from "./Modal";
export { Dropdown, type DropdownProps } from "./Dropdown";
export { MenuItem, type MenuItemProps } from "./MenuItem";
export { PointMenu, type PointMenuProps } from "./PointMenu";
export { placeMenu, type Placement, type PlacementInput, type Rect } from "./placement";
export {
  ToastProvider,
  useToast,
  showToast,
  TOAST_DURATION,
  type Toast,
  type ToastFn,
  type ToastTone,
  type ToastState,
  type UndoFn,
} from "./Toast";
export { Avatar, AvatarStack, type AvatarProps, type AvatarStackProps } from "./Avatar";
export { ContactAvatar, contactInitials, nameHue, type ContactAvatarPerson } from "./ContactAvatar";
export { Spinner } from "./Spinner";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { ProgressBar } from "./ProgressBar";
export { focusableIn } from "./focus";
export * from "./helpers";
