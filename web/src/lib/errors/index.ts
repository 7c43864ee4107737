/** What every layer shares about failures: the text shown for one. */
export { errorText } from "./errorText";
