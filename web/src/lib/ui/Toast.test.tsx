// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ToastProvider, showToast, useToast, type ToastFn } from "./Toast";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

let notify: ToastFn = () => {};
function Grab() {
  notify = useToast();
  return null;
}

function mount() {
  return render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
}

const region = () => screen.getByRole("region", { name: "Notifications" });
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("notices", () => {
  it.each([
    ["a plain notice", false, undefined, 4000],
    ["a notice with Undo", true, undefined, 9000],
    ["a notice with its own duration", false, 1500, 1500],
  ])("%s stays for its time", (_name, withUndo, duration, stays) => {
    mount();
    act(() => notify("Moved", "ok", withUndo ? () => Promise.resolve() : undefined, duration));
    advance(stays - 1);
    expect(region().textContent).toContain("Moved");
    advance(1);
    expect(region().textContent).not.toContain("Moved");
  });

  it("undoes: the button waits, then 'Restored' for 1.8 s", async () => {
    mount();
    let finish: () => void = () => {};
    const undo = vi.fn(() => new Promise<void>((r) => (finish = r)));
    act(() => notify("Deleted — 3 messages", "ok", undo));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    const busy = screen.getByRole("button", { name: "Undoing…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    advance(20000); // the removal timer is cancelled while undoing
    expect(region().textContent).toContain("Deleted");
    await act(async () => finish());
    expect(region().textContent).toContain("Restored");
    expect(screen.queryByRole("button", { name: /Undo/ })).toBeNull();
    advance(1799);
    expect(region().textContent).toContain("Restored");
    advance(1);
    expect(region().textContent).toBe("");
    expect(undo).toHaveBeenCalledTimes(1);
  });

  it("shows a failed undo's text in red for 4 s and offers Undo again", async () => {
    mount();
    act(() => notify("Archived", "ok", () => Promise.reject(new Error("Server said no"))));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toContain("Server said no");
    expect(notice.getAttribute("data-tone")).toBe("err");
    expect(screen.getByRole("button", { name: "Undo" })).toBeTruthy();
    advance(3999);
    expect(region().textContent).toContain("Server said no");
    advance(1);
    expect(region().textContent).toBe("");
  });

  it("removes a notice at once on Dismiss", () => {
    mount();
    act(() => notify("Saved"));
    fireEvent.click(screen.getByTitle("Dismiss"));
    expect(region().textContent).toBe("");
  });

  it("showToast does nothing without a provider and reaches the latest mounted one", () => {
    expect(() => showToast("nobody listens")).not.toThrow();
    const first = mount();
    const second = render(<ToastProvider />);
    act(() => showToast("to the latest", "err"));
    const regions = screen.getAllByRole("region", { name: "Notifications" });
    expect(regions.map((r) => r.textContent)).toEqual(["", "to the latest"]);
    second.unmount();
    act(() => showToast("back to the first"));
    expect(region().textContent).toContain("back to the first");
    first.unmount();
    expect(() => showToast("gone")).not.toThrow();
  });
});
