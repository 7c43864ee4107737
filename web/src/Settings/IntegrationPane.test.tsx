// @vitest-environment jsdom
/**
 * The "From other programs" section over a desktop that answers as the
 * shell does: the state shown is the one the shell answers after a switch,
 * and a refusal keeps the former state and shows the shell's text. (The
 * real switches are checked in the GTK desktop suite.)
 */
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Integration } from "../lib/bridge/native";
import { idleController, setAppController } from "../lib/controller/accessor";
import { ToastProvider } from "../lib/ui";
import { IntegrationPane } from "./IntegrationPane";

afterEach(() => {
  cleanup();
  setAppController(idleController());
});

function desktop(state: Integration, refuse: string | null = null) {
  const calls: [string, boolean][] = [];
  setAppController({
    ...idleController(),
    integration: async () => state,
    integrationSet: async (what, on) => {
      calls.push([what, on]);
      if (refuse) throw new Error(refuse);
      state = what === "send_menu" ? { ...state, sendMenu: on } : { ...state, mailDefault: on };
      return state;
    },
  });
  return calls;
}

async function show() {
  await act(async () => {
    render(
      <ToastProvider>
        <IntegrationPane />
      </ToastProvider>,
    );
  });
}

describe("From other programs", () => {
  it("switches each setting and shows the state the desktop answers", async () => {
    const calls = desktop({ platform: "linux", sendMenu: false, mailDefault: false });
    await show();
    expect(screen.getByText("Email links (mailto:) on web pages and in documents open your other mail program now.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add it" })));
    expect(screen.getByRole("button", { name: "Take it out" })).toBeTruthy();
    expect(screen.getByText("Added to your file manager")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open them here" })));
    expect(screen.getByText("Email links (mailto:) on web pages and in documents open a new message in this app.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Use your other mail program again" })).toBeTruthy();
    expect(calls).toEqual([
      ["send_menu", true],
      ["mail_default", true],
    ]);
  });

  it("keeps the former state when the desktop refuses, and shows its text", async () => {
    desktop({ platform: "linux", sendMenu: false, mailDefault: false }, "the desktop would not change it (no such file)");
    await show();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Open them here" })));
    expect(screen.getByText("the desktop would not change it (no such file)")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open them here" })).toBeTruthy();
  });

  it("shows nothing when the desktop cannot say", async () => {
    setAppController({ ...idleController(), integration: () => Promise.reject(new Error("not here")) });
    await show();
    expect(screen.queryByRole("region", { name: "From other programs" })).toBeNull();
  });
});
