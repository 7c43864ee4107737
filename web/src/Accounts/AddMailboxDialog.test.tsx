// @vitest-environment jsdom
/**
 * What the dialog offers for the providers that cannot be reached from
 * here (their presets need no network), and the port field's filtering.
 * The real sign-in against Dovecot is in the browser tests.
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { lookupServers } from "../lib/accounts/presets";
import { idleController, setAppController } from "../lib/controller/accessor";
import type { SocketApi } from "../lib/net/socketApi";
import { AddMailboxDialog } from "./AddMailboxDialog";

const noSockets: SocketApi = {
  connect: () => Promise.reject(new Error("no network in this test")),
  startTls: () => Promise.reject(new Error("no network")),
  read: () => Promise.reject(new Error("no network")),
  write: () => Promise.reject(new Error("no network")),
  close: async () => {},
};

let opened: string[];
beforeEach(() => {
  opened = [];
  setAppController({
    ...idleController(),
    lookupServers: (address) => lookupServers(address, noSockets, 50),
    openUrl: async (url) => void opened.push(url),
  });
});
afterEach(() => {
  cleanup();
  setAppController(idleController());
});

async function lookUp(address: string) {
  render(<AddMailboxDialog onClose={vi.fn()} onAdded={vi.fn()} />);
  fireEvent.change(screen.getByLabelText("Email address"), { target: { value: address } });
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  });
}

describe("what each provider is offered", () => {
  it.each([
    ["someone@gmail.com", "Gmail needs an app password", true],
    ["someone@icloud.com", "This provider needs an app password", false],
  ])("%s: an app password with the provider's note", async (address, note, twoStep) => {
    await lookUp(address);
    expect(screen.getByLabelText("App password")).toBeTruthy();
    const text = screen.getByText(new RegExp(note)).textContent ?? "";
    expect(text.includes("(needs 2-Step Verification on).")).toBe(twoStep);
    fireEvent.click(screen.getByRole("button", { name: /Make one/ }));
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatch(/^https:\/\//);
  });

  it("a Microsoft address gets only the browser sign-in, which this build cannot do", async () => {
    await lookUp("someone@outlook.com");
    expect(screen.getByText("Signing in with Microsoft is not set up in this version yet.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Sign in with Microsoft" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByLabelText(/password/i)).toBeNull();
    expect(screen.queryByRole("button", { name: "Add mailbox" })).toBeNull();
  });

  it("an address without a domain is not looked up", async () => {
    render(<AddMailboxDialog onClose={vi.fn()} onAdded={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "someone@nowhere" } });
    expect((screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("server fields", () => {
  it("keep only the digits of a typed port and trim the host as it is typed", async () => {
    await lookUp("someone@example.org");
    fireEvent.click(screen.getByRole("button", { name: "Server settings" }));
    const port = screen.getByLabelText("Incoming (IMAP) port") as HTMLInputElement;
    fireEvent.change(port, { target: { value: "99a3" } });
    expect(port.value).toBe("993");
    fireEvent.change(port, { target: { value: "" } });
    expect(port.value).toBe("");
    const host = screen.getByLabelText("Outgoing (SMTP) server") as HTMLInputElement;
    fireEvent.change(host, { target: { value: "  smtp.example.org " } });
    expect(host.value).toBe("smtp.example.org");
    expect(screen.getByRole("button", { name: "Hide server settings" })).toBeTruthy();
  });
});
