// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { StartGate, OUTSIDE_SHELL_TEXT } from "./StartGate";
import { ScreenErrorBoundary } from "./ScreenErrorBoundary";
import { isChunkLoadError, STALE_RELOAD_KEY } from "./staleBuild";
import { rejectionText } from "./windowListeners";
import { idleController, setAppController, type AppControllerApi } from "../lib/controller/accessor";
import { setReportSender, type ClientErrorReport } from "../lib/report/reportClientError";

type ShellHolder = { __VARNOKE_SHELL__?: unknown };

afterEach(() => {
  cleanup();
  delete (globalThis as ShellHolder).__VARNOKE_SHELL__;
  setAppController(idleController());
  setReportSender(null);
  sessionStorage.clear();
  vi.restoreAllMocks();
});

function controller(start: () => Promise<void>) {
  const c = { ...idleController(), start, stop: vi.fn<() => void>() };
  return c satisfies AppControllerApi;
}

describe("start gate", () => {
  it("outside the shell shows the app's message and starts nothing", () => {
    const c = controller(vi.fn(() => Promise.resolve()));
    setAppController(c);
    render(<StartGate />);
    expect(screen.getByRole("status").textContent).toBe(OUTSIDE_SHELL_TEXT);
    expect(c.start).not.toHaveBeenCalled();
  });

  it("inside the shell shows a spinner, then the main window; stops the controller when removed", async () => {
    (globalThis as ShellHolder).__VARNOKE_SHELL__ = { invoke: () => Promise.resolve(null) };
    let started!: () => void;
    const c = controller(() => new Promise<void>((r) => (started = r)));
    setAppController(c);
    const view = render(<StartGate />);
    expect(screen.getByRole("progressbar", { name: "Loading" })).toBeTruthy();
    await act(async () => started());
    expect(document.querySelector('#main-window[data-ready="true"]')).toBeTruthy();
    view.unmount();
    expect(c.stop).toHaveBeenCalledTimes(1);
  });

  it("shows why the mail store could not be opened", async () => {
    (globalThis as ShellHolder).__VARNOKE_SHELL__ = { invoke: () => Promise.resolve(null) };
    setAppController(controller(() => Promise.reject(new Error("migration 4 failed"))));
    render(<StartGate />);
    await act(async () => {});
    expect(screen.getByRole("status").textContent).toBe("The mail store could not be opened: migration 4 failed");
    expect(document.querySelector("#main-window")).toBeNull();
  });
});

function Broken({ error }: { error: unknown }): never {
  throw error;
}

describe("screen error boundary", () => {
  function renderBroken(error: unknown) {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.fn();
    const sent: ClientErrorReport[] = [];
    setReportSender((r) => void sent.push(r));
    render(
      <ScreenErrorBoundary reload={reload}>
        <Broken error={error} />
      </ScreenErrorBoundary>,
    );
    return { reload, sent };
  }

  it("shows the failure with its name and message, reports it, and does not reload by itself", () => {
    const { reload, sent } = renderBroken(new TypeError("cannot read 'rows' of undefined #1"));
    expect(screen.getByRole("heading").textContent).toBe("This screen did not load");
    expect(screen.getByText("TypeError: cannot read 'rows' of undefined #1")).toBeTruthy();
    expect(reload).not.toHaveBeenCalled();
    expect(sent).toHaveLength(1);
    expect(sent[0].p_message.split("\n")[0]).toBe("screen failed: cannot read 'rows' of undefined #1");
    screen.getByRole("button", { name: "Reload Varnoke" }).click();
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("reloads once for a missing script file, and only the first time in a session", () => {
    const chunk = new TypeError("Failed to fetch dynamically imported module: ./assets/Calendar-1.js #2");
    const first = renderBroken(chunk);
    expect(screen.getByRole("heading").textContent).toBe("Varnoke has been updated");
    expect(first.reload).toHaveBeenCalledTimes(1);
    cleanup();
    sessionStorage.setItem(STALE_RELOAD_KEY, "1");
    const second = renderBroken(new TypeError("Failed to fetch dynamically imported module: ./assets/Calendar-1.js #3"));
    expect(screen.getByRole("heading").textContent).toBe("Varnoke has been updated");
    expect(second.reload).not.toHaveBeenCalled();
  });
});

describe("failure texts", () => {
  it.each([
    [new TypeError("Failed to fetch dynamically imported module: x.js"), true],
    [new Error("error loading dynamically imported module"), true],
    [new TypeError("Importing a module script failed."), true],
    [{ name: "ChunkLoadError" }, false],
    [Object.assign(new Error("Loading chunk 7 failed"), { name: "ChunkLoadError" }), true],
    ["Expected a JavaScript-or-Wasm module script", true],
    [new Error("dynamic import of x"), true],
    [new Error("network down"), false],
  ])("isChunkLoadError(%s) is %s", (error, want) => {
    expect(isChunkLoadError(error)).toBe(want);
  });

  it.each([
    [new Error("  Server closed the connection  "), "Server closed the connection"],
    [new Error("x".repeat(160)), "x".repeat(160)],
    [new Error("y".repeat(200)), `${"y".repeat(157)}…`],
    [Object.assign(new Error("The user aborted"), { name: "AbortError" }), null],
    [new DOMException("aborted", "AbortError"), null],
    ["   ", null],
    ["plain text reason", "plain text reason"],
  ])("rejectionText(%s)", (reason, want) => {
    expect(rejectionText(reason)).toBe(want);
  });
});
