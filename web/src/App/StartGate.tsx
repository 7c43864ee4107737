/**
 * Refuses to start outside the shell; inside it, starts the application
 * controller and shows the main window once the mail store is open. The
 * controller is stopped when the gate goes away.
 */
import { useEffect, useState, type ReactNode } from "react";
import { isDesktop } from "../lib/bridge/native";
import { appController } from "../lib/controller/accessor";
import { errorText } from "../lib/errors/errorText";
import { Spinner } from "../lib/ui/Spinner";
import { MainWindow } from "../MainWindow/MainWindow";

export const OUTSIDE_SHELL_TEXT =
  "This is the Varnoke Mail & Calendar app. Download it from the Varnoke website to use it.";

export const START_FAILED_PREFIX = "The mail store could not be opened: ";

function Message({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <p className="max-w-sm text-center text-sm text-muted" role="status">
        {children}
      </p>
    </div>
  );
}

type Gate = { state: "starting" } | { state: "outside" } | { state: "ready" } | { state: "failed"; reason: string };

export function StartGate() {
  const [gate, setGate] = useState<Gate>(() => (isDesktop() ? { state: "starting" } : { state: "outside" }));

  useEffect(() => {
    if (!isDesktop()) return;
    const controller = appController();
    let live = true;
    controller.start().then(
      () => live && setGate({ state: "ready" }),
      (e: unknown) => live && setGate({ state: "failed", reason: errorText(e) }),
    );
    return () => {
      live = false;
      controller.stop();
    };
  }, []);

  switch (gate.state) {
    case "outside":
      return <Message>{OUTSIDE_SHELL_TEXT}</Message>;
    case "failed":
      return <Message>{START_FAILED_PREFIX + gate.reason}</Message>;
    case "starting":
      return (
        <div className="flex h-full items-center justify-center" data-start-gate="starting">
          <Spinner className="size-6" />
        </div>
      );
    case "ready":
      return <MainWindow />;
  }
}
