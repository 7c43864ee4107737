/**
 * The message body editor: formatted or plain text in a frame of its own,
 * driven from the page with the web view's editing commands. Pictures go
 * inline from paste, drop or the picture button; other files are handed
 * to the owner; pasted and dropped HTML is sanitised, and the browser's own
 * paste and drop never insert anything.
 */
import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { composeHtmlToText, isBlankCompose, textToHtml } from "../../lib/mime/composeText";
import { sanitizeHtml } from "../../lib/mime/sanitize";
import { signatureBlock, type SignatureSource } from "../../lib/mime/signature";
import { spellChecker } from "../spelling";
import { editorDocument } from "./editorDocument";
import { mentionsAllowedIn, plainTextOf, swapHtmlSignature } from "./editorDom";
import { isInlinePicture, linkHtml, linkTarget, mentionAt, mentionName, pasteAction, plainIsBlank, splitDropped, swapPlainSignature } from "./editorRules";
import { EditorSpelling, type SpellService } from "./editorSpelling";
import { EditorToolbar, NOTHING_PRESSED, type Pressed } from "./EditorToolbar";
import { MentionList, SpellingMenu, type MentionListState, type MentionPerson, type SpellingMenuState } from "./EditorPopups";

export type { MentionPerson, SignatureSource, SpellService };

/** What the owner can do with the editor. */
export interface MessageEditorHandle {
  rich(): boolean;
  /** The body's HTML in formatted mode, null in plain mode. */
  html(): string | null;
  text(): string;
  blank(account: SignatureSource | null, tail: string): boolean;
  swapSignature(oldAccount: SignatureSource | null, newAccount: SignatureSource | null, tail: string): void;
  focusStart(): void;
}

export interface MessageEditorProps {
  rich: boolean;
  html?: string;
  text?: string;
  onChange?: () => void;
  onSend?: () => void;
  onEscape?: () => void;
  onFiles?: (files: File[]) => void;
  onReady?: () => void;
  onMentionQuery?: (typed: string) => Promise<MentionPerson[]>;
  onMention?: (person: MentionPerson) => void;
  fixedFormat?: boolean;
  height?: number;
  pictureWidth?: number;
  /** The spell checker; the page's one by default. */
  spell?: SpellService;
  ref?: Ref<MessageEditorHandle>;
}

const PRESSABLE = Object.keys(NOTHING_PRESSED) as (keyof Pressed)[];

interface Frame {
  doc: Document;
  body: HTMLElement;
  spelling: EditorSpelling;
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    reader.readAsDataURL(file);
  });
}

function naturalWidth(src: string): Promise<number> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(0);
    img.src = src;
  });
}

/** The nearest background that is not transparent, from the element up. */
function backgroundOf(el: Element | null): string {
  for (let e = el; e; e = e.parentElement) {
    const bg = getComputedStyle(e).backgroundColor;
    if (bg && bg !== "transparent" && !/rgba\(.*,\s*0\)$/.test(bg)) return bg;
  }
  return "#fff";
}

function setEditable(body: HTMLElement, rich: boolean): void {
  body.classList.toggle("plain", !rich);
  if (rich) {
    body.contentEditable = "true";
    return;
  }
  try {
    body.contentEditable = "plaintext-only";
  } catch {
    // Not offered by this web view.
  }
  if (body.contentEditable !== "plaintext-only") body.contentEditable = "true";
}

export function MessageEditor(props: MessageEditorProps) {
  const { height = 340, fixedFormat = false } = props;
  const latest = useRef(props);
  latest.current = props;
  const frameRef = useRef<HTMLIFrameElement>(null);
  const frame = useRef<Frame | null>(null);
  const richRef = useRef(props.rich);
  const [rich, setRich] = useState(props.rich);
  const [pressed, setPressed] = useState<Pressed>(NOTHING_PRESSED);
  const saved = useRef<Range | null>(null);
  const remembered = useRef<{ html: string; text: string } | null>(null);
  const [menu, setMenu] = useState<SpellingMenuState | null>(null);
  const menuMark = useRef<{ range: Range; word: string } | null>(null);
  const [mentions, setMentions] = useState<MentionListState | null>(null);
  const mentionsRef = useRef<MentionListState | null>(null);
  mentionsRef.current = mentions;
  const mentionSpot = useRef<{ node: Text; at: number; end: number } | null>(null);
  const mentionRun = useRef(0);
  const linkButton = useRef<HTMLButtonElement>(null);
  const srcDoc = useMemo(() => editorDocument(), []);

  const changed = () => latest.current.onChange?.();

  const selectionInBody = useCallback((): Range | null => {
    const f = frame.current;
    const sel = f?.doc.getSelection();
    if (!f || !sel || sel.rangeCount === 0) return null;
    const range = sel.getRangeAt(0);
    return f.body.contains(range.commonAncestorContainer) ? range.cloneRange() : null;
  }, []);

  const saveSelection = useCallback(() => {
    const range = selectionInBody();
    if (range) saved.current = range;
  }, [selectionInBody]);

  /** Focuses the body and puts back the given range, else the saved one. */
  const restore = useCallback((range: Range | null = saved.current) => {
    const f = frame.current;
    if (!f) return;
    f.body.focus();
    if (range) {
      const sel = f.doc.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(range);
    }
  }, []);

  const runCommand = useCallback(
    (command: string, value?: string) => {
      const f = frame.current;
      if (!f) return;
      restore();
      f.doc.execCommand(command, false, value);
      saved.current = null;
      changed();
    },
    [restore],
  );

  const insertPictures = useCallback(
    async (files: File[], at: Range | null) => {
      const f = frame.current;
      if (!f || files.length === 0) return;
      const width = latest.current.pictureWidth ?? 600;
      const range = at ?? selectionInBody() ?? saved.current;
      const tags: string[] = [];
      for (const file of files) {
        const src = await readAsDataUrl(file);
        const natural = await naturalWidth(src);
        tags.push(`<img src="${src}"${natural > width ? ` width="${width}"` : ""}>`);
      }
      restore(range);
      f.doc.execCommand("insertHTML", false, tags.join(""));
      saved.current = null;
      changed();
    },
    [restore, selectionInBody],
  );

  /** Inserts clipboard or dragged content the way a paste does. */
  const insertCarried = useCallback((data: DataTransfer, files: File[]) => {
    const f = frame.current;
    if (!f) return;
    const plain = data.getData("text/plain");
    const html = data.getData("text/html");
    const action = pasteAction(richRef.current, { files, plain: plain !== "", html: html !== "" });
    if (action === "pictures") void insertPictures(files, null);
    else if (action === "files") latest.current.onFiles?.(files);
    else if (action === "html") f.doc.execCommand("insertHTML", false, sanitizeHtml(html, { compose: true }).html);
    else if (plain !== "") f.doc.execCommand("insertText", false, plain);
  }, [insertPictures]);

  const closePopups = useCallback(() => {
    setMenu(null);
    menuMark.current = null;
    setMentions(null);
    mentionSpot.current = null;
  }, []);

  const updateMentions = useCallback(async () => {
    const f = frame.current;
    const ask = latest.current.onMentionQuery;
    if (!f || !ask) return;
    const sel = f.doc.getSelection();
    const node = sel?.anchorNode;
    const run = ++mentionRun.current;
    if (!sel || !sel.isCollapsed || !node || !mentionsAllowedIn(node)) {
      setMentions(null);
      return;
    }
    const end = sel.anchorOffset;
    const found = mentionAt(node.data.slice(0, end));
    if (!found) {
      setMentions(null);
      return;
    }
    const people = await ask(found.typed).catch(() => []);
    if (run !== mentionRun.current || !node.isConnected) return;
    if (people.length === 0) {
      setMentions(null);
      return;
    }
    const r = f.doc.createRange();
    r.setStart(node, found.at);
    r.setEnd(node, found.at + 1);
    const at = r.getBoundingClientRect();
    const box = frameRef.current!.getBoundingClientRect();
    mentionSpot.current = { node, at: found.at, end };
    setMentions({
      people,
      active: 0,
      left: Math.min(box.left + at.left, window.innerWidth - 300),
      top: Math.min(box.top + at.bottom + 4, window.innerHeight - 200),
    });
  }, []);

  const takeMention = useCallback(
    (person: MentionPerson) => {
      const f = frame.current;
      const spot = mentionSpot.current;
      closePopups();
      if (!f || !spot || !spot.node.isConnected) return;
      const name = mentionName(person);
      const r = f.doc.createRange();
      r.setStart(spot.node, spot.at);
      r.setEnd(spot.node, Math.min(spot.end, spot.node.length));
      restore(r);
      f.doc.execCommand("insertText", false, `${name} `);
      for (const w of name.split(/\s+/)) if (w) f.spelling.ignored.add(w);
      latest.current.onMention?.(person);
      changed();
      void f.spelling.now();
    },
    [closePopups, restore],
  );

  const switchFormat = useCallback((toRich: boolean) => {
    const f = frame.current;
    if (!f || toRich === richRef.current) return;
    if (toRich) {
      const text = plainTextOf(f.body);
      const keep = remembered.current;
      const html = keep && keep.text === text ? keep.html : textToHtml(text);
      remembered.current = null;
      setEditable(f.body, true);
      f.body.innerHTML = html || "<div><br></div>";
    } else {
      const html = f.body.innerHTML;
      const text = composeHtmlToText(html);
      remembered.current = { html, text };
      setEditable(f.body, false);
      f.body.textContent = text;
    }
    richRef.current = toRich;
    setRich(toRich);
    changed();
    void f.spelling.now();
  }, []);

  const setUp = useCallback(() => {
    const iframe = frameRef.current;
    const doc = iframe?.contentDocument;
    if (!iframe || !doc?.body || frame.current?.doc === doc) return;
    const body = doc.body;
    const p = latest.current;
    const colour = getComputedStyle(iframe).color;
    body.style.color = colour;
    body.style.caretColor = colour;
    body.style.background = backgroundOf(iframe.parentElement);
    setEditable(body, richRef.current);
    if (richRef.current) body.innerHTML = p.html || "<div><br></div>";
    else body.textContent = p.text ?? "";
    for (const [command, value] of [["styleWithCSS", "false"], ["defaultParagraphSeparator", "div"]]) {
      try {
        doc.execCommand(command, false, value);
      } catch {
        // Ignored where the web view does not know the command.
      }
    }
    const spelling = new EditorSpelling(body, p.spell ?? spellChecker());
    frame.current = { doc, body, spelling };

    doc.addEventListener("input", (e) => {
      const ie = e as InputEvent;
      spelling.typing = ie.inputType === "insertText" && /^[\p{L}\p{M}]+$/u.test(ie.data ?? "");
      changed();
      spelling.soon(spelling.typing ? 700 : 250);
      void updateMentions();
    });
    doc.addEventListener("beforeinput", (e) => {
      // Pastes and drops are inserted by the listeners below, never by the browser.
      if (e.inputType === "insertFromPaste" || e.inputType === "insertFromDrop") e.preventDefault();
    });
    doc.addEventListener("keydown", (e) => {
      const list = mentionsRef.current;
      if (list) {
        const n = list.people.length;
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          setMentions({ ...list, active: (list.active + (e.key === "ArrowDown" ? 1 : n - 1)) % n });
          return;
        }
        if (e.key === "Enter" || e.key === "Tab") {
          e.preventDefault();
          takeMention(list.people[list.active]!);
          return;
        }
        if (e.key === "Escape") {
          e.preventDefault();
          setMentions(null);
          return;
        }
      }
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key === "Enter") {
        e.preventDefault();
        latest.current.onSend?.();
      } else if (e.key === "Escape") {
        e.preventDefault();
        if (menuMark.current) closePopups();
        else latest.current.onEscape?.();
      } else if (mod && (e.key === "k" || e.key === "K") && richRef.current) {
        e.preventDefault();
        saveSelection();
        linkButton.current?.click();
      }
    });
    doc.addEventListener("selectionchange", () => {
      if (!richRef.current) return;
      const next = { ...NOTHING_PRESSED };
      for (const k of PRESSABLE) {
        try {
          next[k] = doc.queryCommandState(k);
        } catch {
          next[k] = false;
        }
      }
      setPressed((prev) => (PRESSABLE.every((k) => prev[k] === next[k]) ? prev : next));
    });
    doc.addEventListener("paste", (e) => {
      e.preventDefault();
      if (!e.clipboardData) return;
      insertCarried(e.clipboardData, [...e.clipboardData.files]);
    });
    doc.addEventListener("dragover", (e) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    });
    doc.addEventListener("drop", (e) => {
      e.preventDefault();
      const data = e.dataTransfer;
      if (!data) return;
      const point = doc.caretRangeFromPoint?.(e.clientX, e.clientY) ?? null;
      const files = [...data.files];
      if (files.length > 0) {
        const { pictures, others } = splitDropped(richRef.current, files);
        if (others.length) latest.current.onFiles?.(others);
        if (pictures.length) void insertPictures(pictures, point);
        return;
      }
      restore(point && body.contains(point.startContainer) ? point : null);
      insertCarried(data, []);
    });
    doc.addEventListener("contextmenu", (e) => {
      const mark = spelling.markAt(e.clientX, e.clientY);
      if (!mark) return;
      e.preventDefault();
      const box = iframe.getBoundingClientRect();
      menuMark.current = { range: mark.range, word: mark.word };
      const state: SpellingMenuState = {
        word: mark.word,
        suggestions: null,
        left: Math.min(box.left + e.clientX, window.innerWidth - 220),
        top: Math.min(box.top + e.clientY, window.innerHeight - 260),
      };
      setMenu(state);
      void spelling.spellService.suggest(mark.word, mark.lang).then(
        (suggestions) => {
          if (menuMark.current?.range === mark.range) setMenu({ ...state, suggestions });
        },
        () => {
          if (menuMark.current?.range === mark.range) setMenu({ ...state, suggestions: [] });
        },
      );
    });
    doc.addEventListener("mousedown", closePopups);

    void spelling.now();
    p.onReady?.();
  }, [closePopups, insertCarried, insertPictures, restore, saveSelection, takeMention, updateMentions]);

  useEffect(() => {
    const spell = latest.current.spell ?? spellChecker();
    const off = spell.onChange(() => void frame.current?.spelling.now());
    return () => {
      off();
      frame.current?.spelling.stop();
    };
  }, []);

  useImperativeHandle(
    props.ref,
    (): MessageEditorHandle => ({
      rich: () => richRef.current,
      html: () => (richRef.current && frame.current ? frame.current.body.innerHTML : null),
      text: () => {
        const f = frame.current;
        if (!f) return "";
        return richRef.current ? composeHtmlToText(f.body.innerHTML) : plainTextOf(f.body);
      },
      blank: (account, tail) => {
        const f = frame.current;
        if (!f) return true;
        return richRef.current ? isBlankCompose(f.body.innerHTML) : plainIsBlank(plainTextOf(f.body), tail, account?.signature);
      },
      swapSignature: (oldAccount, newAccount, tail) => {
        const f = frame.current;
        if (!f) return;
        if (!richRef.current) {
          const text = plainTextOf(f.body);
          const next = swapPlainSignature(text, oldAccount?.signature ?? "", newAccount?.signature ?? "", tail);
          if (next !== text) f.body.textContent = next;
          return;
        }
        swapHtmlSignature(f.body, oldAccount ? signatureBlock(oldAccount) : "", newAccount ? signatureBlock(newAccount) : "");
      },
      focusStart: () => {
        const f = frame.current;
        if (!f) return;
        f.body.focus();
        f.doc.getSelection()?.collapse(f.body, 0);
      },
    }),
    [],
  );

  const pickSuggestion = (word: string) => {
    const f = frame.current;
    const mark = menuMark.current;
    closePopups();
    if (!f || !mark || !mark.range.startContainer.isConnected) return;
    restore(mark.range);
    f.doc.execCommand("insertText", false, word);
    changed();
    void f.spelling.now();
  };

  return (
    <div className="flex min-w-0 flex-col">
      <EditorToolbar
        rich={rich}
        fixedFormat={fixedFormat}
        pressed={pressed}
        onSaveSelection={saveSelection}
        onCommand={runCommand}
        onLink={(typed) => {
          const target = linkTarget(typed);
          const f = frame.current;
          if (!target || !f) return;
          const range = saved.current;
          if (!range || range.collapsed) {
            restore();
            f.doc.execCommand("insertHTML", false, linkHtml(typed) ?? "");
          } else {
            restore();
            f.doc.execCommand("createLink", false, target);
          }
          saved.current = null;
          changed();
        }}
        onPictures={(files) => {
          const pictures = files.filter(isInlinePicture);
          const others = files.filter((file) => !pictures.includes(file));
          if (others.length) latest.current.onFiles?.(others);
          if (pictures.length) void insertPictures(pictures, saved.current);
        }}
        onFormat={switchFormat}
        linkButton={linkButton}
      />
      <iframe
        ref={frameRef}
        title="Message"
        aria-label="Message"
        sandbox="allow-same-origin allow-scripts"
        srcDoc={srcDoc}
        onLoad={setUp}
        className="block w-full border-0"
        style={{ height }}
      />
      {menu && (
        <SpellingMenu
          menu={menu}
          onPick={pickSuggestion}
          onLearn={() => {
            const f = frame.current;
            const word = menu.word;
            closePopups();
            void (latest.current.spell ?? spellChecker()).learn(word).then(() => f?.spelling.now());
          }}
          onIgnore={() => {
            const f = frame.current;
            f?.spelling.ignored.add(menu.word);
            closePopups();
            void f?.spelling.now();
          }}
          onClose={closePopups}
        />
      )}
      {mentions && <MentionList list={mentions} onTake={takeMention} />}
    </div>
  );
}
