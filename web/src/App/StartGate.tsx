/**
 * Refuses to start outside the shell; inside it, starts the application and
 * shows the main window once it is ready.
 */
import { useEffect, useState, type ReactNode } from "react";
import { isDesktop } from "../lib/bridge/native";

export const OUTSIDE_SHELL_TEXT =
  "This is the Varnoke Mail & Calendar app. Download it from the Varnoke website to use it.";

function Message({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <p className="max-w-sm text-center text-sm text-muted" role="status">{children}</p>
    </div>
  );
}

type Gate = { state: "starting" } | { state: "outside" } | { state: "ready" };

export function StartGate() {
  const [gate, setGate] = useState<Gate>({ state: "starting" });
  useEffect(() => {
    setGate(isDesktop() ? { state: "ready" } : { state: "outside" });
  }, []);
  if (gate.state === "outside") return <Message>{OUTSIDE_SHELL_TEXT}</Message>;
  if (gate.state === "starting") return <Message>…</Message>;
  return <div id="main-window" className="h-full" data-ready="true" />;
}
