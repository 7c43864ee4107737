export { WorkspaceSignIn } from "./WorkspaceSignIn";
