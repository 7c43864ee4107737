/** Software updates, the page's side. */
export * from "./updateController";
export { useUpdateState } from "./useUpdateState";
