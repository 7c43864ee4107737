/** "From other programs": email links and the file manager's item, as the desktop reports them. */
import { useEffect, useState } from "react";
import type { Integration } from "../lib/bridge/native";
import { appController, errorText } from "../lib/controller/accessor";
import { useToast } from "../lib/ui";

interface Texts {
  drop: string;
  menuTitle: string;
  menuWhere: string;
  menuAdded: string;
  linksHere: string;
  linksElsewhere: string;
  useOther: string;
  otherAgain: string;
}

const TEXTS: Record<string, Texts> = {
  linux: {
    drop: " Or right-click files in your file manager and choose Send with Varnoke Mail.",
    menuTitle: "Right-click files: Send with Varnoke Mail",
    menuWhere: "In Files under Scripts, in Dolphin under Actions.",
    menuAdded: "Added to your file manager",
    linksHere: "Email links (mailto:) on web pages and in documents open a new message in this app.",
    linksElsewhere: "Email links (mailto:) on web pages and in documents open your other mail program now.",
    useOther: "Use your other mail program again",
    otherAgain: "Email links open your other mail program again",
  },
  mac: {
    drop: " Or drop them on the app in the Dock, or right-click a file and choose Open With → Varnoke Mail & Calendar.",
    menuTitle: "Right-click a file: Send with Varnoke Mail",
    menuWhere: "In the Finder, under Quick Actions.",
    menuAdded: "Added to Quick Actions",
    linksHere: "Email links (mailto:) on web pages and in documents open a new message in this app.",
    linksElsewhere: "Email links (mailto:) on web pages and in documents open Apple Mail now.",
    useOther: "Use Apple Mail again",
    otherAgain: "Email links open Apple Mail again",
  },
};

export function IntegrationPane() {
  const toast = useToast();
  const [state, setState] = useState<Integration | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    appController()
      .integration()
      .then(
        (answer) => live && setState(answer),
        () => {},
      );
    return () => {
      live = false;
    };
  }, []);

  if (state == null) return null;
  const t = TEXTS[state.platform] ?? TEXTS.linux!;

  const change = async (what: "mail_default" | "send_menu", on: boolean, notice: string) => {
    setBusy(true);
    try {
      setState(await appController().integrationSet(what, on));
      toast(notice);
    } catch (e) {
      toast(errorText(e), "err");
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label="From other programs" className="space-y-3 border-t border-line pt-4">
      <h3 className="t-section">From other programs</h3>
      <p className="t-meta">
        Drop files on this window, or on a message you are writing, to attach them.
        {t.drop}
      </p>
      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">{t.menuTitle}</p>
          <p className="t-meta">{t.menuWhere}</p>
        </div>
        {state.sendMenu ? (
          <button type="button" className="btn-outline" disabled={busy} onClick={() => void change("send_menu", false, "Taken out of the menu")}>
            Take it out
          </button>
        ) : (
          <button type="button" className="btn-outline" disabled={busy} onClick={() => void change("send_menu", true, t.menuAdded)}>
            Add it
          </button>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">Open email links here</p>
          <p className="t-meta">{state.mailDefault ? t.linksHere : t.linksElsewhere}</p>
        </div>
        {state.mailDefault ? (
          <button type="button" className="btn-outline" disabled={busy} onClick={() => void change("mail_default", false, t.otherAgain)}>
            {t.useOther}
          </button>
        ) : (
          <button type="button" className="btn-outline" disabled={busy} onClick={() => void change("mail_default", true, "Email links open here now")}>
            Open them here
          </button>
        )}
      </div>
    </section>
  );
}
