/** The message editor's toolbar: formatting commands, link, picture and the format switch. */
import { useRef, useState, type ReactNode } from "react";
import {
  Bold,
  Image,
  IndentDecrease,
  IndentIncrease,
  Italic,
  Link,
  List,
  ListOrdered,
  Palette,
  RemoveFormatting,
  Strikethrough,
  Underline,
} from "lucide-react";
import { Dropdown, classNames } from "../../lib/ui";

export const TEXT_SIZES = [
  { label: "Small", value: "2" },
  { label: "Normal", value: "3" },
  { label: "Large", value: "5" },
  { label: "Huge", value: "6" },
] as const;

export const TEXT_COLOURS = ["#1f2937", "#c0392b", "#d35400", "#b7950b", "#1e8449", "#1f618d", "#7d3c98", "#7f8c8d"] as const;

export interface Pressed {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strikeThrough: boolean;
  insertUnorderedList: boolean;
  insertOrderedList: boolean;
}

export const NOTHING_PRESSED: Pressed = {
  bold: false,
  italic: false,
  underline: false,
  strikeThrough: false,
  insertUnorderedList: false,
  insertOrderedList: false,
};

export interface ToolbarProps {
  rich: boolean;
  fixedFormat: boolean;
  pressed: Pressed;
  /** Keeps the frame's selection before a control takes the focus. */
  onSaveSelection: () => void;
  onCommand: (command: string, value?: string) => void;
  onLink: (typed: string) => void;
  onPictures: (files: File[]) => void;
  onFormat: (rich: boolean) => void;
  /** The Link control's trigger, so Ctrl+K can open it. */
  linkButton: React.RefObject<HTMLButtonElement | null>;
}

function ToolButton({
  label,
  pressed,
  onPress,
  children,
  id,
  buttonRef,
}: {
  label: string;
  pressed?: boolean;
  onPress: () => void;
  children: ReactNode;
  id?: string;
  buttonRef?: React.Ref<HTMLButtonElement>;
}) {
  return (
    <button
      ref={buttonRef}
      id={id}
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={pressed}
      className={classNames(
        "inline-flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-surface-hover hover:text-body",
        pressed && "bg-surface-active text-body",
      )}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

const Separator = () => <span aria-hidden className="mx-1 h-5 w-px bg-line" />;

export function EditorToolbar(props: ToolbarProps) {
  const { rich, pressed, onCommand } = props;
  const [link, setLink] = useState("");
  const pictureInput = useRef<HTMLInputElement>(null);
  const icon = { size: 15, strokeWidth: 2 } as const;
  return (
    <div
      role="toolbar"
      aria-label="Formatting"
      className="flex flex-wrap items-center gap-0.5 border-b border-line px-2 py-1"
      onMouseDownCapture={props.onSaveSelection}
      onFocusCapture={props.onSaveSelection}
    >
      {rich ? (
        <>
          <ToolButton label="Bold (Ctrl+B)" pressed={pressed.bold} onPress={() => onCommand("bold")}>
            <Bold {...icon} />
          </ToolButton>
          <ToolButton label="Italic (Ctrl+I)" pressed={pressed.italic} onPress={() => onCommand("italic")}>
            <Italic {...icon} />
          </ToolButton>
          <ToolButton label="Underline (Ctrl+U)" pressed={pressed.underline} onPress={() => onCommand("underline")}>
            <Underline {...icon} />
          </ToolButton>
          <ToolButton label="Strikethrough" pressed={pressed.strikeThrough} onPress={() => onCommand("strikeThrough")}>
            <Strikethrough {...icon} />
          </ToolButton>
          <Separator />
          <ToolButton label="Bulleted list" pressed={pressed.insertUnorderedList} onPress={() => onCommand("insertUnorderedList")}>
            <List {...icon} />
          </ToolButton>
          <ToolButton label="Numbered list" pressed={pressed.insertOrderedList} onPress={() => onCommand("insertOrderedList")}>
            <ListOrdered {...icon} />
          </ToolButton>
          <ToolButton label="Quote more" onPress={() => onCommand("indent")}>
            <IndentIncrease {...icon} />
          </ToolButton>
          <ToolButton label="Quote less" onPress={() => onCommand("outdent")}>
            <IndentDecrease {...icon} />
          </ToolButton>
          <Separator />
          <select
            aria-label="Text size"
            className="h-7 rounded-md bg-transparent px-1 text-sm text-muted hover:bg-surface-hover"
            value=""
            onChange={(e) => {
              if (e.target.value) onCommand("fontSize", e.target.value);
            }}
          >
            <option value="">Size</option>
            {TEXT_SIZES.map((s) => (
              <option key={s.value} value={s.value}>
                {s.label}
              </option>
            ))}
          </select>
          <Dropdown
            width={176}
            trigger={({ toggle }) => (
              <ToolButton label="Text colour" onPress={toggle}>
                <Palette {...icon} />
              </ToolButton>
            )}
          >
            {(close) => (
              <div className="grid grid-cols-4 gap-2 p-2">
                {TEXT_COLOURS.map((c) => (
                  <button
                    key={c}
                    type="button"
                    role="menuitem"
                    aria-label={`Colour ${c}`}
                    title={`Colour ${c}`}
                    className="h-7 w-7 rounded-full border border-line"
                    style={{ background: c }}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => {
                      close();
                      onCommand("foreColor", c);
                    }}
                  />
                ))}
              </div>
            )}
          </Dropdown>
          <Dropdown
            width={300}
            trigger={({ toggle }) => (
              <ToolButton label="Link (Ctrl+K)" id="varnoke-link-button" buttonRef={props.linkButton} onPress={toggle}>
                <Link {...icon} />
              </ToolButton>
            )}
          >
            {(close) => (
              <form
                className="flex gap-2 p-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  const typed = link;
                  if (typed.trim() === "") return;
                  close();
                  setLink("");
                  props.onLink(typed);
                }}
              >
                <input
                  autoFocus
                  className="input min-w-0 flex-1"
                  aria-label="Link address"
                  placeholder="https://… or an email address"
                  value={link}
                  onChange={(e) => setLink(e.target.value)}
                />
                <button type="submit" className="btn-primary">
                  Add
                </button>
              </form>
            )}
          </Dropdown>
          <ToolButton label="Picture" onPress={() => pictureInput.current?.click()}>
            <Image {...icon} />
          </ToolButton>
          <input
            ref={pictureInput}
            type="file"
            hidden
            multiple
            accept="image/png,image/jpeg,image/gif,image/webp"
            onChange={(e) => {
              const files = [...(e.target.files ?? [])];
              e.target.value = "";
              if (files.length) props.onPictures(files);
            }}
          />
          <ToolButton label="Clear formatting" onPress={() => onCommand("removeFormat")}>
            <RemoveFormatting {...icon} />
          </ToolButton>
        </>
      ) : (
        <span className="px-1 text-sm text-muted">Plain text</span>
      )}
      {!props.fixedFormat && (
        <select
          aria-label="Format"
          className="ml-auto h-7 rounded-md bg-transparent px-1 text-sm text-muted hover:bg-surface-hover"
          value={rich ? "rich" : "plain"}
          onChange={(e) => props.onFormat(e.target.value === "rich")}
        >
          <option value="rich">Formatted</option>
          <option value="plain">Plain text</option>
        </select>
      )}
    </div>
  );
}
