/**
 * The workspace client's providers, between the notices and the start gate,
 * from the outside in: the close-tasks guard, sign-in, the workspace and
 * presence. They arrive with the workspace client; until then the children
 * render as they are.
 */
import type { ReactNode } from "react";

export function WorkspaceProviders({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
