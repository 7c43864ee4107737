// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Modal } from "./Modal";
import { Dropdown } from "./Dropdown";
import { MenuItem } from "./MenuItem";
import { LayerStack } from "./layerStack";

afterEach(cleanup);

function escape() {
  fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
}

function ModalWithMenu({ onModalClose }: { onModalClose: () => void }) {
  const [open, setOpen] = useState(true);
  return (
    <Modal
      open={open}
      title="Move"
      onClose={() => {
        onModalClose();
        setOpen(false);
      }}
    >
      <Dropdown trigger={({ toggle }) => <button onClick={toggle}>Folders</button>}>
        {(close) => <MenuItem onClick={close}>Archive</MenuItem>}
      </Dropdown>
    </Modal>
  );
}

describe("layers", () => {
  it("gives Escape and clicks to the top layer only: menu first, then the modal", () => {
    const onClose = vi.fn();
    render(<ModalWithMenu onModalClose={onClose} />);
    fireEvent.click(screen.getByText("Folders"));
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(LayerStack.layers().map((l) => l.kind)).toEqual(["modal", "menu"]);
    const zs = [...document.querySelectorAll<HTMLElement>("[data-layer]")].map((n) => n.style.zIndex);
    expect(zs).toEqual(["66", "69"]);

    // A press and click inside the menu close neither the menu nor the modal.
    const item = screen.getByRole("menuitem");
    fireEvent.mouseDown(item);
    fireEvent.click(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();

    escape();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(LayerStack.layers()).toEqual([]);
  });

  it("closes a menu on a press outside it and its trigger", () => {
    render(
      <div>
        <p>elsewhere</p>
        <Dropdown trigger={({ toggle, open }) => <button onClick={toggle}>{open ? "open" : "closed"}</button>}>
          {() => <MenuItem>One</MenuItem>}
        </Dropdown>
      </div>,
    );
    fireEvent.click(screen.getByText("closed"));
    fireEvent.mouseDown(screen.getByText("open"));
    expect(screen.queryByRole("menu")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps a non-dismissible modal open on Escape and backdrop clicks; its close button still closes", () => {
    const onClose = vi.fn();
    render(
      <Modal open title="Busy" onClose={onClose} dismissible={false}>
        <p>working</p>
      </Modal>,
    );
    escape();
    fireEvent.click(document.querySelector("[data-backdrop]")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes a dismissible modal on a backdrop click but not on a click inside", () => {
    const onClose = vi.fn();
    render(
      <Modal open title="Hello" onClose={onClose}>
        <p>inside</p>
      </Modal>,
    );
    fireEvent.click(screen.getByText("inside"));
    expect(onClose).not.toHaveBeenCalled();
    // A press inside that is released over the backdrop (a text selection) keeps it open.
    fireEvent.mouseDown(screen.getByText("inside"));
    fireEvent.click(document.querySelector("[data-backdrop]")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector("[data-backdrop]")!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stacks modals and hands Escape down as each one closes", () => {
    function Stack() {
      const [open, setOpen] = useState([true, true, true]);
      const close = (i: number) => setOpen((o) => o.map((v, j) => (j === i ? false : v)));
      return (
        <>
          {open.map((o, i) => (
            <Modal key={i} open={o} title={`m${i}`} onClose={() => close(i)}>
              <p>{`body ${i}`}</p>
            </Modal>
          ))}
        </>
      );
    }
    render(<Stack />);
    const z = () => [...document.querySelectorAll<HTMLElement>("[data-layer]")].map((n) => n.style.zIndex);
    expect(z()).toEqual(["66", "69", "72"]);
    escape();
    expect(screen.queryByText("body 2")).toBeNull();
    expect(screen.queryByText("body 1")).toBeTruthy();
    escape();
    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("modal focus", () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>open dialog</button>
        <Modal open={open} title="Edit" onClose={() => setOpen(false)} footer={<button>Save</button>}>
          <input aria-label="hidden one" type="hidden" />
          <button disabled>disabled</button>
          <input aria-label="name" />
          <input aria-label="mail" />
        </Modal>
      </>
    );
  }

  it("focuses the body's first focusable element, traps Tab, and gives focus back on closing", () => {
    render(<Opener />);
    const opener = screen.getByText("open dialog");
    opener.focus();
    fireEvent.click(opener);
    const name = screen.getByLabelText("name");
    expect(document.activeElement).toBe(name);

    // Order inside the dialog: Close (header), name, mail, Save (footer).
    const close = screen.getByRole("button", { name: "Close" });
    const save = screen.getByText("Save");
    save.focus();
    fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(save, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByLabelText("mail"));

    escape();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("focuses the dialog itself when its body has nothing focusable, and keeps Tab on it", () => {
    render(
      <Modal open onClose={() => {}}>
        <p>just text</p>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: "Tab" });
    expect(document.activeElement).toBe(dialog);
    expect(dialog.getAttribute("aria-modal")).toBe("true");
  });

  it("labels the dialog by its title", () => {
    render(
      <Modal open title="Rules" onClose={() => {}}>
        x
      </Modal>,
    );
    expect(screen.getByRole("dialog", { name: "Rules" })).toBeTruthy();
    act(() => {});
  });
});
