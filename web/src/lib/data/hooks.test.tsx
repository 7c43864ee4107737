// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useDebounced } from "./useDebounced";
import { useDarkMode } from "./useDarkMode";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.documentElement.classList.remove("dark");
});

describe("useDebounced", () => {
  it("follows its input only once the input has stayed unchanged for the delay", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ v, d }) => useDebounced(v, d), { initialProps: { v: "a", d: 250 } });
    rerender({ v: "ab", d: 250 });
    act(() => vi.advanceTimersByTime(200));
    rerender({ v: "abc", d: 250 });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toBe("a");
    act(() => vi.advanceTimersByTime(50));
    expect(result.current).toBe("abc");
  });
});

describe("useDarkMode", () => {
  it("follows the root element's dark class", async () => {
    const { result } = renderHook(() => useDarkMode());
    expect(result.current).toBe(false);
    await act(async () => document.documentElement.classList.add("dark"));
    expect(result.current).toBe(true);
    await act(async () => document.documentElement.classList.remove("dark"));
    expect(result.current).toBe(false);
  });
});
