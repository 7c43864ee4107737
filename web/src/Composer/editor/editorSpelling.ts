/**
 * The editor's spelling underline: checks the frame's words through the
 * spell checker and marks the wrong ones with the custom highlight
 * `varnoke-spell`, or hands checking to the web view's own checker.
 */
import type { SpellMode } from "../spelling/spellChecker";
import { spellTokens, type SpellLang, type SpellToken } from "../spelling/tokens";
import { spellTextNodes } from "./editorDom";

/** What the editor needs of the spell checker. */
export interface SpellService {
  mode(): Promise<SpellMode>;
  check(tokens: readonly Pick<SpellToken, "word" | "lang">[]): Promise<Set<string>>;
  suggest(word: string, lang: SpellLang): Promise<string[]>;
  learn(word: string): Promise<void>;
  onChange(listener: () => void): () => void;
}

export interface SpellMark {
  range: Range;
  word: string;
  lang: SpellLang;
}

type FrameWindow = Window & {
  Highlight?: new (...ranges: Range[]) => object;
  CSS?: { highlights?: Map<string, object> };
};

export const HIGHLIGHT = "varnoke-spell";

export class EditorSpelling {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private run = 0;
  marks: SpellMark[] = [];
  /** Words never marked in this editor: mentioned names and ignored words. */
  readonly ignored = new Set<string>();
  /** Set by the editor while the user is typing a word. */
  typing = false;

  constructor(
    private readonly body: HTMLElement,
    readonly spellService: SpellService,
  ) {}

  private get win(): FrameWindow | null {
    return this.body.ownerDocument.defaultView as FrameWindow | null;
  }

  /** Checks `ms` from now, replacing a waiting check. */
  soon(ms: number): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.now();
    }, ms);
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.run++;
  }

  private clear(): void {
    this.marks = [];
    this.win?.CSS?.highlights?.delete(HIGHLIGHT);
  }

  async now(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const run = ++this.run;
    const mode = await this.spellService.mode().catch((): SpellMode => "off");
    if (run !== this.run) return;
    const win = this.win;
    const registry = win?.CSS?.highlights;
    if (mode !== "varnoke" || !registry || !win?.Highlight) {
      this.body.spellcheck = mode !== "off";
      this.clear();
      return;
    }
    this.body.spellcheck = false;
    const found = spellTextNodes(this.body).map((node) => ({ node, tokens: spellTokens(node.data) }));
    const wrong = await this.spellService.check(found.flatMap((f) => f.tokens)).catch(() => new Set<string>());
    if (run !== this.run) return;
    const selection = this.body.ownerDocument.getSelection();
    const caret = selection && selection.rangeCount > 0 && selection.isCollapsed ? { node: selection.anchorNode, offset: selection.anchorOffset } : null;
    const marks: SpellMark[] = [];
    for (const { node, tokens } of found) {
      if (!node.isConnected) continue;
      for (const t of tokens) {
        if (!wrong.has(t.word) || this.ignored.has(t.word) || node.length < t.end) continue;
        if (this.typing && caret?.node === node && caret.offset >= t.start && caret.offset <= t.end) continue;
        const range = this.body.ownerDocument.createRange();
        range.setStart(node, t.start);
        range.setEnd(node, t.end);
        marks.push({ range, word: t.word, lang: t.lang });
      }
    }
    this.marks = marks;
    registry.set(HIGHLIGHT, new win.Highlight(...marks.map((m) => m.range)));
  }

  /** The mark under a point of the frame's viewport. */
  markAt(x: number, y: number): SpellMark | null {
    for (const m of this.marks) {
      if (!m.range.startContainer.isConnected) continue;
      for (const r of m.range.getClientRects()) {
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return m;
      }
    }
    return null;
  }
}
