/** Comments of a task: their text drawn from pieces (never HTML), reactions, and the input with mentions. */
import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Smile } from "lucide-react";
import { Avatar } from "../lib/ui/Avatar";
import { useToast } from "../lib/ui/Toast";
import { personDisplayName, relativeTime } from "../lib/ui/helpers";
import { addComment, deleteComment, setReaction, taskComments, type Comment } from "../lib/workspace/details";
import { wsKeys } from "../lib/workspace/queryKeys";
import type { Task } from "../lib/workspace/tasks";
import { failText } from "./assign";
import { openOutside, useDrawerEnv, useTaskAccess } from "./env";
import { EMOJI_CATEGORIES, emojiQuery, QUICK_PICKS, recentEmoji, recordEmoji, searchEmoji } from "./emoji";
import { commentPieces, type CommentPiece } from "./text";

export const REACTIONS = ["👍", "🎉", "👀", "🙏", "❤️"] as const;

function Pieces({ pieces }: { pieces: CommentPiece[] }): ReactNode {
  const env = useDrawerEnv();
  return pieces.map((p, i) => {
    switch (p.kind) {
      case "text":
        return <span key={i}>{p.text}</span>;
      case "code":
        return (
          <code key={i} className="rounded bg-surface-sunken px-1 font-mono text-[0.9em]">
            {p.text}
          </code>
        );
      case "mention":
        return (
          <span key={i} className="font-medium text-brand-600">
            @{p.name}
          </span>
        );
      case "link":
        return (
          <a
            key={i}
            href={p.url}
            title={p.url}
            className="text-brand-600 underline"
            onClick={(e) => {
              e.preventDefault();
              openOutside(env, p.url);
            }}
          >
            {p.label}
          </a>
        );
      case "bold":
        return (
          <strong key={i}>
            <Pieces pieces={p.children} />
          </strong>
        );
      case "italic":
        return (
          <em key={i}>
            <Pieces pieces={p.children} />
          </em>
        );
      case "strike":
        return (
          <s key={i}>
            <Pieces pieces={p.children} />
          </s>
        );
    }
  });
}

/** A comment's text with its markers, mentions and links. */
export function CommentBody({ text }: { text: string }) {
  return (
    <div className="whitespace-pre-wrap break-words text-sm">
      <Pieces pieces={commentPieces(text)} />
    </div>
  );
}

export function useComments(taskId: string) {
  return useQuery({ queryKey: wsKeys.comments(taskId), queryFn: () => taskComments(taskId) });
}

export function CommentsPanel({ task }: { task: Task }) {
  const env = useDrawerEnv();
  const access = useTaskAccess();
  const toast = useToast();
  const queries = useQueryClient();
  const comments = useComments(task.id);
  const canComment = access.mayComment(access.taskLevel(task));
  const reload = () => {
    void queries.invalidateQueries({ queryKey: wsKeys.comments(task.id) });
    void queries.invalidateQueries({ queryKey: wsKeys.activity(task.id) });
  };

  const remove = async (c: Comment) => {
    try {
      await deleteComment(c.id);
      reload();
      toast("Comment deleted", "ok", async () => {
        await addComment(task.org_id, task.id, env.userId!, c.body);
        reload();
      });
    } catch (e) {
      toast(failText(e, "Could not delete that comment"), "err");
    }
  };

  const react = async (c: Comment, emoji: string, on: boolean) => {
    try {
      await setReaction(task.org_id, c.id, env.userId!, emoji, on);
    } catch (e) {
      toast(failText(e, "Could not do that"), "err");
    }
    reload();
  };

  return (
    <div className="flex flex-col gap-3">
      {(comments.data ?? []).length === 0 && !comments.isPending && <p className="text-sm text-muted">No comments yet.</p>}
      <ul className="flex flex-col gap-3">
        {(comments.data ?? []).map((c) => (
          <li key={c.id} className="flex gap-2" aria-label={`Comment by ${personDisplayName(c.author)}`}>
            <Avatar user={c.author} size={26} />
            <div className="min-w-0 flex-1">
              <div className="flex items-baseline gap-2 text-xs">
                <span className="font-medium">{personDisplayName(c.author)}</span>
                <span className="text-muted">{relativeTime(c.created_at)}</span>
                {c.user_id === env.userId && (
                  <button type="button" className="ml-auto text-muted hover:underline" onClick={() => void remove(c)}>
                    delete
                  </button>
                )}
              </div>
              <CommentBody text={c.body ?? ""} />
              <Reactions comment={c} canReact={canComment} onReact={(emoji, on) => void react(c, emoji, on)} />
            </div>
          </li>
        ))}
      </ul>
      {canComment ? (
        <CommentInput task={task} onPosted={reload} />
      ) : (
        <p className="text-sm text-muted">You have view-only access to this list, so you cannot comment here.</p>
      )}
    </div>
  );
}

function Reactions({ comment, canReact, onReact }: { comment: Comment; canReact: boolean; onReact: (emoji: string, on: boolean) => void }) {
  const { userId } = useDrawerEnv();
  const [open, setOpen] = useState(false);
  const counts = REACTIONS.map((e) => ({
    emoji: e,
    n: comment.reactions.filter((r) => r.emoji === e).length,
    mine: comment.reactions.some((r) => r.emoji === e && r.user_id === userId),
  })).filter((r) => r.n > 0);
  if (!canReact && counts.length === 0) return null;
  return (
    <div className="mt-1 flex flex-wrap items-center gap-1">
      {counts.map((r) =>
        canReact ? (
          <button key={r.emoji} type="button" aria-pressed={r.mine} className={`rounded-full border px-1.5 text-xs ${r.mine ? "border-brand-400 bg-brand-50 dark:bg-brand-900" : "border-line"}`} onClick={() => onReact(r.emoji, !r.mine)}>
            {r.emoji} {r.n}
          </button>
        ) : (
          <span key={r.emoji} className="rounded-full border border-line px-1.5 text-xs">
            {r.emoji} {r.n}
          </span>
        ),
      )}
      {canReact && (
        <span className="relative">
          <button type="button" className="rounded-full border border-line px-1.5 text-xs text-muted" aria-label="Add a reaction" onClick={() => setOpen((o) => !o)}>
            +
          </button>
          {open &&
            REACTIONS.map((e) => (
              <button
                key={e}
                type="button"
                className="px-0.5 text-sm"
                aria-label={`React with ${e}`}
                onClick={() => {
                  setOpen(false);
                  const mine = comment.reactions.some((r) => r.emoji === e && r.user_id === userId);
                  onReact(e, !mine);
                }}
              >
                {e}
              </button>
            ))}
        </span>
      )}
    </div>
  );
}

/** The mention being typed before the caret: "@" at the start or after white space, then up to 24 name characters. */
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(Math.max(0, caret - 26), caret);
  const m = /(^|\s)@([\p{L}\p{N}_. -]{0,24})$/u.exec(before);
  if (!m) return null;
  const start = caret - m[2]!.length - 1;
  if (start > 0 && !/\s/.test(text[start - 1]!)) return null;
  return { start, query: m[2]! };
}

/** Wraps the selection in a marker, or unwraps it when it is wrapped already. */
export function toggleMarker(text: string, from: number, to: number, marker: string): { text: string; from: number; to: number } {
  const n = marker.length;
  if (text.slice(from - n, from) === marker && text.slice(to, to + n) === marker) {
    return { text: text.slice(0, from - n) + text.slice(from, to) + text.slice(to + n), from: from - n, to: to - n };
  }
  const inner = text.slice(from, to);
  if (inner.length >= 2 * n && inner.startsWith(marker) && inner.endsWith(marker)) {
    return { text: text.slice(0, from) + inner.slice(n, -n) + text.slice(to), from, to: to - 2 * n };
  }
  return { text: text.slice(0, from) + marker + inner + marker + text.slice(to), from: from + n, to: to + n };
}

const FORMAT_KEYS: Record<string, string> = { b: "**", i: "_", e: "`", x: "~~" };

/** The offers under the comment input (emoji or people), the one at `at` marked; a click takes one without moving focus. */
function OfferList({ label, at, onPick, children }: { label: string; at: number; onPick: (i: number) => void; children: ReactNode[] }) {
  return (
    <ul role="listbox" aria-label={label} className="pop absolute bottom-full left-0 z-20 mb-1 w-64 py-1 text-sm">
      {children.map((child, i) => (
        <li
          key={i}
          role="option"
          aria-selected={i === at}
          className={`flex cursor-pointer items-center gap-2 px-3 py-1 ${i === at ? "bg-surface-active" : ""}`}
          onMouseDown={(e) => {
            e.preventDefault();
            onPick(i);
          }}
        >
          {child}
        </li>
      ))}
    </ul>
  );
}

function CommentInput({ task, onPosted }: { task: Task; onPosted: () => void }) {
  const env = useDrawerEnv();
  const toast = useToast();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [offer, setOffer] = useState<{ kind: "mention" | "emoji"; start: number; query: string; at: number } | null>(null);
  const [picker, setPicker] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  // The selection to set once the new text is in the box: set as the render
  // commits, before the next key can land at the end where the new value left
  // the caret.
  const selection = useRef<[number, number] | null>(null);
  useLayoutEffect(() => {
    if (!selection.current || !box.current) return;
    box.current.setSelectionRange(...selection.current);
    selection.current = null;
  });
  const postedFor = useRef(task.id);
  postedFor.current = task.id;

  const people = offer?.kind === "mention"
    ? env.members
        .filter((m) => !m.suspended && personDisplayName(m.profile).toLowerCase().includes(offer.query.toLowerCase()))
        .slice(0, 6)
    : [];
  const emoji = offer?.kind === "emoji" ? searchEmoji(offer.query) : [];
  const offered = offer?.kind === "emoji" ? emoji.length : people.length;

  const readOffer = (value: string, caret: number) => {
    const m = mentionQuery(value, caret);
    const q = m ? null : emojiQuery(value, caret);
    setOffer(m ? { kind: "mention", ...m, at: 0 } : q ? { kind: "emoji", ...q, at: 0 } : null);
  };

  const insertAt = (start: number, end: number, piece: string) => {
    const next = text.slice(0, start) + piece + text.slice(end);
    setText(next);
    setOffer(null);
    const pos = start + piece.length;
    selection.current = [pos, pos];
  };

  const insertOffered = (i: number) => {
    if (!offer || !box.current) return;
    const caret = box.current.selectionStart;
    if (offer.kind === "mention") {
      const m = people[i];
      if (m) insertAt(offer.start, caret, `@[${personDisplayName(m.profile)}](${m.user_id}) `);
    } else {
      const x = emoji[i];
      if (x) {
        recordEmoji(x.char);
        insertAt(offer.start, caret, `${x.char} `);
      }
    }
  };

  const pickEmoji = (char: string) => {
    recordEmoji(char);
    const el = box.current;
    const at = el ? el.selectionStart : text.length;
    insertAt(at, el ? el.selectionEnd : at, char);
    setPicker(false);
  };

  const send = async () => {
    const body = text.trim();
    if (!body || busy || !env.userId) return;
    setBusy(true);
    const forTask = task.id;
    try {
      await addComment(task.org_id, task.id, env.userId, body);
      if (postedFor.current === forTask) setText("");
      onPosted();
    } catch {
      toast("Could not post that comment", "err");
    } finally {
      setBusy(false);
    }
  };

  const format = (marker: string) => {
    const el = box.current;
    if (!el) return;
    const r = toggleMarker(text, el.selectionStart, el.selectionEnd, marker);
    setText(r.text);
    selection.current = [r.from, r.to];
  };

  const onKey = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (offer && offered > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const d = e.key === "ArrowDown" ? 1 : -1;
        setOffer({ ...offer, at: (offer.at + d + offered) % offered });
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        insertOffered(offer.at);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setOffer(null);
        return;
      }
    }
    if ((e.metaKey || e.ctrlKey) && e.key === "Enter") {
      e.preventDefault();
      void send();
      return;
    }
    const key = e.key.toLowerCase();
    if ((e.metaKey || e.ctrlKey) && FORMAT_KEYS[key] && (key !== "x" || e.shiftKey)) {
      e.preventDefault();
      format(FORMAT_KEYS[key]!);
    }
  };

  return (
    <div className="relative flex flex-col gap-1">
      <textarea
        ref={box}
        className="input min-h-16 resize-none"
        style={{ maxHeight: "45vh" }}
        aria-label="Write a comment"
        placeholder="Write a comment… @ to mention someone"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          readOffer(e.target.value, e.target.selectionStart);
          e.target.style.height = "auto";
          e.target.style.height = `${e.target.scrollHeight}px`;
        }}
        onKeyDown={onKey}
      />
      {offer?.kind === "emoji" && emoji.length > 0 && (
        <OfferList label="Emoji" at={offer.at} onPick={insertOffered}>
          {emoji.map((x) => (
            <Fragment key={x.char}>
              <span aria-hidden>{x.char}</span>:{x.label}:
            </Fragment>
          ))}
        </OfferList>
      )}
      {picker && <EmojiPicker onPick={pickEmoji} onClose={() => setPicker(false)} />}
      {offer && people.length > 0 && (
        <OfferList label="People to mention" at={offer.at} onPick={insertOffered}>
          {people.map((m) => (
            <Fragment key={m.user_id}>
              <Avatar user={m.profile} size={18} />
              {personDisplayName(m.profile)}
            </Fragment>
          ))}
        </OfferList>
      )}
      <div className="flex items-center gap-1 text-xs">
        {[
          ["**", "Bold", "B"],
          ["_", "Italic", "I"],
          ["`", "Code", "</>"],
          ["~~", "Strikethrough", "S"],
        ].map(([m, name, face]) => (
          <button key={name} type="button" className="btn-ghost px-1.5 py-0.5" aria-label={name} onMouseDown={(e) => e.preventDefault()} onClick={() => format(m!)}>
            {face}
          </button>
        ))}
        <button type="button" className="btn-ghost px-1.5 py-0.5" aria-label="Emoji" aria-expanded={picker} onMouseDown={(e) => e.preventDefault()} onClick={() => setPicker((p) => !p)}>
          <Smile size={14} aria-hidden />
        </button>
        <span className="ml-auto text-muted">Ctrl+↵ to send</span>
        <button type="button" className="btn-primary px-3 py-1" disabled={busy || text.trim() === ""} onClick={() => void send()}>
          Comment
        </button>
      </div>
    </div>
  );
}

function EmojiPicker({ onPick, onClose }: { onPick: (char: string) => void; onClose: () => void }) {
  const recent = recentEmoji();
  const first = recent.length > 0 ? { name: "Recent", emoji: recent } : { name: "Quick picks", emoji: [...QUICK_PICKS] };
  return (
    <div role="dialog" aria-label="Emoji" className="pop absolute bottom-full right-0 z-20 mb-1 max-h-64 w-72 overflow-y-auto p-2" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      {[first, ...EMOJI_CATEGORIES.map((c) => ({ name: c.name, emoji: c.emoji.map((x) => x.char) }))].map((group) => (
        <section key={group.name} aria-label={group.name}>
          <h4 className="t-micro mt-1 text-muted">{group.name}</h4>
          <div className="grid grid-cols-8">
            {group.emoji.map((char) => (
              <button key={char} type="button" className="rounded p-0.5 text-lg hover:bg-surface-hover" aria-label={char} onMouseDown={(e) => e.preventDefault()} onClick={() => onPick(char)}>
                {char}
              </button>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
