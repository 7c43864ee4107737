/** Software updates on screen: the banner above the main window and the Updates pane of Settings. */
export { UpdateBanner } from "./UpdateBanner";
export { UpdatesPane } from "./UpdatesPane";
