/**
 * A message body: plain text in a block, or sanitised HTML in the body frame,
 * with remote pictures held back until the user loads them (or the sender is
 * trusted) and tracking codes taken out of links when the settings ask.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ImageOff, Link2Off } from "lucide-react";
import { appController, errorText } from "../lib/controller/accessor";
import { scope } from "../lib/controller/changes";
import { useData } from "../lib/data/useData";
import { kvGet } from "../lib/store/kv";
import { useToast } from "../lib/ui";
import { BODY_FRAME_SANDBOX, bodyFrameDocument, forwardFrameKeys, holdsOwnDocument, linksOpenOutside } from "./bodyFrame";
import { IMAGES_ALWAYS_KEY, addImagesAlways, entryWho, imagesMatch, readImagesAlways, removeImagesAlways } from "./imagesAlways";
import { loadRemoteImages } from "./remoteImages";
import { cleanTrackingLinks } from "./trackingLinks";

export interface MessageBodyProps {
  /** Sanitised HTML, or null for a message without it. */
  html: string | null;
  text: string;
  /** Remote pictures withheld in `html`. */
  blocked: number;
  /** The row id: a new key is a new message. */
  messageKey: number;
  dark: boolean;
  /** The sender's address. */
  sender: string | null;
  /** Whether pictures of a trusted sender may load by themselves. */
  autoImages: boolean;
  /** The HTML the frame shows (after pictures and link cleaning), or null while plain text shows. */
  onShown?: (html: string | null) => void;
}

interface BodyPrefs {
  cleanLinks: boolean;
  always: string[];
}

const PREFS_KEYS = [scope.settings(IMAGES_ALWAYS_KEY), scope.settings("extras:prefs")];

// The settings last read: a body shown next starts from them while they are read again.
let lastPrefs: BodyPrefs = { cleanLinks: true, always: [] };

async function readPrefs(): Promise<BodyPrefs> {
  const sql = appController().store.sql;
  const [extras, always] = await Promise.all([
    kvGet<{ cleanLinks?: unknown }>(sql, "extras:prefs").catch(() => null),
    readImagesAlways(sql),
  ]);
  lastPrefs = { cleanLinks: extras?.cleanLinks !== false, always };
  return lastPrefs;
}

interface Showing {
  key: number;
  plain: boolean;
  loaded: string | null;
  loading: boolean;
  autoTried: boolean;
}

const fresh = (key: number): Showing => ({ key, plain: false, loaded: null, loading: false, autoTried: false });

const MIN_FRAME = 320;

export function MessageBody({ html, text, blocked, messageKey, dark, sender, autoImages, onShown }: MessageBodyProps) {
  const toast = useToast();
  const { data: prefs } = useData(readPrefs, [], lastPrefs, PREFS_KEYS);
  const [state, setState] = useState<Showing>(() => fresh(messageKey));
  const showing = state.key === messageKey ? state : fresh(messageKey);
  const update = useCallback(
    (change: Partial<Showing>) => setState((s) => ({ ...(s.key === messageKey ? s : fresh(messageKey)), ...change })),
    [messageKey],
  );

  const loadPictures = useCallback(async () => {
    if (html === null) return;
    update({ loading: true, autoTried: true });
    const done = await loadRemoteImages(html, (url, options) => appController().fetchRemote(String(url), options));
    setState((s) => (s.key === messageKey ? { ...s, loading: false, loaded: done } : s));
  }, [html, messageKey, update]);

  // What this body itself just changed in the list counts until the list is read again.
  const [changedList, setChangedList] = useState<string[] | null>(null);
  useEffect(() => setChangedList(null), [prefs]);
  const match = imagesMatch(changedList ?? prefs.always, sender);
  const trusted = autoImages && match !== null;
  const waiting = autoImages && blocked > 0 && html !== null && showing.loaded === null && !showing.loading && !showing.autoTried;
  useEffect(() => {
    if (!waiting) return;
    // Decide on the list as stored now: the one on screen may still be the
    // list from before a change (a "Stop" a moment ago) whose new read is on its way.
    let current = true;
    readPrefs().then(
      (now) => {
        if (current && imagesMatch(now.always, sender) !== null) void loadPictures();
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [waiting, sender, prefs.always, loadPictures]);

  const cleaned = useMemo(() => {
    const base = showing.loaded ?? html;
    if (base === null) return null;
    return prefs.cleanLinks ? cleanTrackingLinks(base) : { html: base, changed: 0 };
  }, [showing.loaded, html, prefs.cleanLinks]);

  const plainView = cleaned === null || showing.plain;
  const shown = plainView ? null : cleaned.html;
  useEffect(() => {
    onShown?.(shown);
  }, [shown, onShown]);

  const always = async () => {
    if (!sender) return;
    try {
      const entry = sender.trim().toLowerCase();
      setChangedList(await addImagesAlways(appController().store.sql, entry));
      appController().changed(scope.settings(IMAGES_ALWAYS_KEY));
      toast(`Pictures from ${entryWho(entry)} load by themselves from now on`);
      if (showing.loaded === null) void loadPictures();
    } catch (e) {
      toast(errorText(e), "err");
    }
  };
  const stop = async () => {
    if (match === null) return;
    try {
      setChangedList(await removeImagesAlways(appController().store.sql, match));
      appController().changed(scope.settings(IMAGES_ALWAYS_KEY));
      toast("Their pictures are held back again from the next message");
    } catch (e) {
      toast(errorText(e), "err");
    }
  };

  if (plainView) {
    return (
      <div className="flex flex-col gap-2">
        <pre className="whitespace-pre-wrap break-words font-sans text-[13px] leading-relaxed text-body">
          {text.trim() !== "" ? text : "(no text in this message)"}
        </pre>
        {html !== null && (
          <div>
            <button type="button" className="btn-ghost text-xs" onClick={() => update({ plain: false })}>
              Show formatting
            </button>
          </div>
        )}
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-2">
      {blocked > 0 && showing.loaded === null && (
        <div role="note" className="flex flex-wrap items-center gap-2 rounded-control border border-line bg-surface-sunken px-3 py-2 text-xs text-muted">
          <ImageOff size={14} aria-hidden="true" className="shrink-0" />
          <span className="min-w-0 flex-1">
            {blocked} remote image{blocked > 1 ? "s" : ""} not loaded. Loading them tells the sender that you opened this message, and
            from which internet address.
          </span>
          <button type="button" className="btn-outline text-xs" disabled={showing.loading} onClick={() => void loadPictures()}>
            {showing.loading ? "Loading…" : "Load images"}
          </button>
          {sender && autoImages && (
            <button
              type="button"
              className="btn-ghost text-xs"
              title={`Pictures from ${sender} load by themselves from now on`}
              onClick={() => void always()}
            >
              Always from this sender
            </button>
          )}
        </div>
      )}
      {trusted && showing.loaded !== null && (
        <div role="note" className="flex items-center gap-2 text-xs text-muted">
          <span className="min-w-0 flex-1">Pictures from {entryWho(match)} load by themselves.</span>
          <button type="button" className="btn-ghost text-xs" onClick={() => void stop()}>
            Stop
          </button>
        </div>
      )}
      <BodyFrame html={cleaned.html} dark={dark} />
      <div className="flex flex-wrap items-center gap-3 text-xs text-muted">
        <button type="button" className="btn-ghost text-xs" onClick={() => update({ plain: true })}>
          Show as plain text
        </button>
        {cleaned.changed > 0 && (
          <span className="inline-flex items-center gap-1">
            <Link2Off size={13} aria-hidden="true" />
            Tracking codes taken out of {cleaned.changed} link{cleaned.changed > 1 ? "s" : ""}
          </span>
        )}
      </div>
    </div>
  );
}

/** The sandboxed frame: its document is set as source text, and it grows with its content. */
function BodyFrame({ html, dark }: { html: string; dark: boolean }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const detach = useRef<(() => void) | null>(null);
  const [height, setHeight] = useState(MIN_FRAME);
  const doc = useMemo(() => bodyFrameDocument(html, dark), [html, dark]);

  useEffect(
    () => () => {
      detach.current?.();
      detach.current = null;
    },
    [],
  );

  const onLoad = () => {
    const frame = ref.current;
    if (!frame) return;
    detach.current?.();
    detach.current = null;
    if (!holdsOwnDocument(frame)) {
      // Something replaced the message: put the message back.
      frame.setAttribute("srcdoc", doc);
      return;
    }
    const body = frame.contentDocument!.body;
    const measure = () => setHeight(Math.max(MIN_FRAME, Math.ceil(body.scrollHeight)));
    measure();
    const win = frame.contentWindow as (Window & typeof globalThis) | null;
    const observer = win?.ResizeObserver ? new win.ResizeObserver(measure) : null;
    observer?.observe(body);
    const keys = forwardFrameKeys(frame);
    const links = linksOpenOutside(frame);
    detach.current = () => {
      observer?.disconnect();
      keys();
      links();
    };
  };

  return (
    <iframe
      ref={ref}
      title="Message"
      sandbox={BODY_FRAME_SANDBOX}
      referrerPolicy="no-referrer"
      srcDoc={doc}
      onLoad={onLoad}
      className="block w-full border-0 bg-transparent"
      style={{ minHeight: MIN_FRAME, height }}
    />
  );
}
