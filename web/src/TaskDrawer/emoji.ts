/** The emoji of comments: a small table in nine categories with search words, and the recently used list. */
import { localStore } from "../lib/workspace/localStore";

export interface Emoji {
  char: string;
  label: string;
  words: readonly string[];
}

const e = (char: string, label: string, ...words: string[]): Emoji => ({ char, label, words: [label, ...words] });

export const EMOJI_CATEGORIES: readonly { name: string; emoji: readonly Emoji[] }[] = [
  {
    name: "Smileys",
    emoji: [
      e("😀", "grinning", "smile", "happy"),
      e("😂", "joy", "laugh", "tears"),
      e("🙂", "slight_smile", "smile"),
      e("😉", "wink"),
      e("😍", "heart_eyes", "love"),
      e("🤔", "thinking", "hmm"),
      e("😅", "sweat_smile", "relief"),
      e("😢", "cry", "sad"),
      e("😮", "open_mouth", "wow", "surprised"),
      e("😎", "sunglasses", "cool"),
    ],
  },
  {
    name: "People",
    emoji: [
      e("👍", "thumbsup", "+1", "yes", "like"),
      e("👎", "thumbsdown", "-1", "no"),
      e("👏", "clap", "applause"),
      e("🙏", "pray", "thanks", "please"),
      e("👋", "wave", "hello", "bye"),
      e("💪", "muscle", "strong"),
      e("👀", "eyes", "look"),
      e("🙌", "raised_hands", "hooray"),
    ],
  },
  { name: "Animals & nature", emoji: [e("🐛", "bug"), e("🐢", "turtle", "slow"), e("🌱", "seedling", "new"), e("🔥", "fire", "hot", "lit")] },
  { name: "Food & drink", emoji: [e("☕", "coffee"), e("🍕", "pizza"), e("🍰", "cake"), e("🍺", "beer")] },
  { name: "Activities", emoji: [e("🎉", "tada", "party", "congrats"), e("🏆", "trophy", "win"), e("🎯", "dart", "target", "goal")] },
  { name: "Travel & places", emoji: [e("🚀", "rocket", "launch", "ship"), e("🏠", "house", "home"), e("✈️", "airplane", "travel")] },
  { name: "Objects", emoji: [e("💡", "bulb", "idea"), e("📌", "pushpin", "pin"), e("🔒", "lock", "secure"), e("📎", "paperclip", "attach"), e("⏰", "alarm_clock", "deadline")] },
  {
    name: "Symbols",
    emoji: [
      e("❤️", "heart", "love"),
      e("✅", "white_check_mark", "done", "check"),
      e("❌", "x", "no", "cross"),
      e("⚠️", "warning", "careful"),
      e("❓", "question"),
      e("💯", "100", "perfect"),
    ],
  },
  { name: "Flags", emoji: [e("🏁", "checkered_flag", "finish"), e("🚩", "triangular_flag", "red_flag")] },
];

const ALL = EMOJI_CATEGORIES.flatMap((c) => c.emoji);

/** Shown when nothing was used yet. */
export const QUICK_PICKS: readonly string[] = ["👍", "🎉", "👀", "🙏", "❤️", "😂", "🙂", "🤔", "👏", "🔥", "🚀", "✅", "💯", "💡", "😅", "👋"];

/** Up to 6 emoji for a typed text: those with a word that starts with it first, then those whose label contains it. */
export function searchEmoji(text: string, limit = 6): Emoji[] {
  const q = text.toLowerCase();
  if (!q) return [];
  const starts = ALL.filter((x) => x.words.some((w) => w.startsWith(q)));
  const contains = ALL.filter((x) => !starts.includes(x) && x.label.includes(q));
  return [...starts, ...contains].slice(0, limit);
}

/** The emoji being typed before the caret: ":" then a letter and up to 23 letters, digits, "_", "+" or "-". */
export function emojiQuery(text: string, caret: number): { start: number; query: string } | null {
  const m = /(^|\s):([a-z][a-z0-9_+-]{0,23})$/i.exec(text.slice(Math.max(0, caret - 26), caret));
  return m ? { start: caret - m[2]!.length - 1, query: m[2]! } : null;
}

export const RECENT_KEY = "chat-recent-emoji";
export const RECENT_MAX = 8;

/** The recently used emoji, newest first. */
export function recentEmoji(): string[] {
  const got = localStore.getJSON<unknown>(RECENT_KEY, []);
  return Array.isArray(got) ? got.filter((x): x is string => typeof x === "string").slice(0, RECENT_MAX) : [];
}

/** Records an emoji as used: it moves to the front, and the list keeps at most 8. */
export function recordEmoji(char: string): string[] {
  const next = [char, ...recentEmoji().filter((x) => x !== char)].slice(0, RECENT_MAX);
  localStore.set(RECENT_KEY, JSON.stringify(next));
  return next;
}
