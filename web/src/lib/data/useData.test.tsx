// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useData } from "./useData";
import { setAppController, idleController, type AppControllerApi } from "../controller/accessor";

afterEach(() => {
  cleanup();
  setAppController(idleController());
});

/** A promise resolved or rejected from outside. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A controller whose version the test raises. */
function countingController(): AppControllerApi & { changed(): void } {
  const listeners = new Set<() => void>();
  const c = {
    ...idleController(),
    version: 0,
    start: () => Promise.resolve(),
    stop: () => {},
    subscribe(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    changed() {
      c.version++;
      listeners.forEach((l) => l());
    },
  };
  return c;
}

describe("useData", () => {
  it("drops the answer of a superseded run, even when it arrives last", async () => {
    const runs = [deferred<string>(), deferred<string>()];
    let n = 0;
    const { result, rerender } = renderHook(({ q }) => useData(() => runs[n++].promise, [q], "none"), {
      initialProps: { q: "a" },
    });
    expect(result.current).toEqual({ data: "none", loading: true, error: null });
    rerender({ q: "b" });
    await act(async () => runs[1].resolve("answer b"));
    await act(async () => runs[0].resolve("answer a"));
    expect(result.current).toEqual({ data: "answer b", loading: false, error: null });
  });

  it("keeps old data while reloading and after a failure, with the error's text", async () => {
    const runs = [deferred<number[]>(), deferred<number[]>(), deferred<number[]>()];
    let n = 0;
    const { result, rerender } = renderHook(({ q }) => useData(() => runs[n++].promise, [q], [] as number[]), {
      initialProps: { q: 1 },
    });
    await act(async () => runs[0].resolve([1, 2]));
    rerender({ q: 2 });
    expect(result.current).toEqual({ data: [1, 2], loading: false, error: null });
    await act(async () => runs[1].reject(new Error("database is locked")));
    expect(result.current).toEqual({ data: [1, 2], loading: false, error: "database is locked" });
    rerender({ q: 3 });
    await act(async () => runs[2].resolve([3]));
    expect(result.current).toEqual({ data: [3], loading: false, error: null });
  });

  it("turns a loader that throws at once into an error", async () => {
    const { result } = renderHook(() =>
      useData<string>(() => {
        throw "no store";
      }, [], ""),
    );
    await act(async () => {});
    expect(result.current).toEqual({ data: "", loading: false, error: "no store" });
  });

  it("runs again when the controller's version changes, and drops answers after unmounting", async () => {
    const controller = countingController();
    setAppController(controller);
    const runs: ReturnType<typeof deferred<number>>[] = [];
    const { result, unmount } = renderHook(() =>
      useData(() => {
        const d = deferred<number>();
        runs.push(d);
        return d.promise;
      }, [], 0),
    );
    await act(async () => runs[0].resolve(10));
    act(() => controller.changed());
    expect(runs).toHaveLength(2);
    await act(async () => runs[1].resolve(11));
    expect(result.current.data).toBe(11);
    act(() => controller.changed());
    unmount();
    await act(async () => runs[2].resolve(12));
    expect(result.current.data).toBe(11);
  });
});
