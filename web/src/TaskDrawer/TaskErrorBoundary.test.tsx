// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { setReportSender, type ClientErrorReport } from "../lib/report/reportClientError";
import { TaskErrorBoundary } from "./TaskErrorBoundary";

afterEach(() => {
  cleanup();
  setReportSender(null);
});

function Broken({ id }: { id: string }): never {
  throw new TypeError(`no status for ${id}`);
}

describe("task panel error boundary", () => {
  it("replaces a panel that failed while drawing, reports it, and clears when another task opens", () => {
    const sent: ClientErrorReport[] = [];
    setReportSender((r) => void sent.push(r));
    const onClose = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { rerender } = render(
      <TaskErrorBoundary resetKey="t1" onClose={onClose}>
        <Broken id="t1" />
      </TaskErrorBoundary>,
    );
    expect(screen.getByRole("alert").textContent).toContain("This task did not load");
    expect(screen.getByText("TypeError: no status for t1")).toBeTruthy();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.p_message).toMatch(/^task panel failed: no status for t1\n[\s\S]*at Broken/);
    fireEvent.click(screen.getByRole("button", { name: "Close the task" }));
    expect(onClose).toHaveBeenCalledTimes(1);

    rerender(
      <TaskErrorBoundary resetKey="t2" onClose={onClose}>
        <p>Task two</p>
      </TaskErrorBoundary>,
    );
    expect(screen.getByText("Task two")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
