/**
 * The Calendar tab. Without the workspace service it is the device calendar:
 * the user's own events and the calendars added on this computer. Signed in
 * to a workspace, the same grid carries the workspace's deadlines and events.
 */
import { useState } from "react";
import { ArrowLeft, CalendarDays, LogIn } from "lucide-react";
import { Modal, Spinner } from "../lib/ui";
import { CalendarGrid } from "./CalendarGrid";
import { EventEditorHost, useEventEditor } from "./EventEditor";
import { CalendarPrefsProvider } from "./prefs";
import { useDeviceCalendar } from "./useDeviceCalendar";
import { YourCalendars } from "./YourCalendars";
import { SignedInCalendar } from "./workspace/SignedInCalendar";
import { NativeBridge } from "../lib/bridge/native";
import { useAuth } from "../lib/workspace/providers/AuthProvider";
import { HostProvider, type MailHost } from "../lib/workspace/providers/host";
import { useWorkspace } from "../lib/workspace/providers/WorkspaceProvider";
import { WorkspaceSignIn } from "../SignIn";

/** The Calendar tab's own mail host: no e-mail, links through the shell, nothing added from here. */
const CALENDAR_HOST: MailHost = {
  name: "Varnoke Mail",
  noEmail: "",
  read: async () => null,
  openLink: (url) => void NativeBridge.openUrl(url).catch(() => undefined),
  addToCalendar: async () => undefined,
};

export function CalendarTabRoot() {
  const auth = useAuth();
  const ws = useWorkspace();
  const [signingIn, setSigningIn] = useState(false);
  if (auth.loading) return <Centered />;
  if (!auth.session) {
    if (signingIn) return <SignInPage onBack={() => setSigningIn(false)} />;
    return (
      <div className="relative h-full">
        <DeviceCalendarView />
        <button
          type="button"
          className="btn-primary absolute bottom-4 right-4 z-10 shadow-lg"
          title="Add your Varnoke deadlines and leave to this calendar"
          onClick={() => setSigningIn(true)}
        >
          <LogIn size={16} aria-hidden />
          Sign in to Varnoke
        </button>
      </div>
    );
  }
  if (ws.orgsUnknown) {
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-sm">
        <p className="t-section">Could not reach Varnoke</p>
        <p className="text-muted">Your own calendar is fine. Varnoke's deadlines come back when the connection does.</p>
        <button type="button" className="btn-outline" onClick={() => ws.refresh()}>
          Try again
        </button>
      </div>
    );
  }
  if (ws.loading) return <Centered />;
  if (!ws.org) return <DeviceCalendarView />;
  return <SignedInCalendar />;
}

function Centered() {
  return (
    <div className="flex h-full items-center justify-center">
      <Spinner />
    </div>
  );
}

function SignInPage({ onBack }: { onBack: () => void }) {
  return (
    <div className="flex h-full flex-col items-center overflow-y-auto p-6 panel-scroll">
      <div className="flex w-full max-w-sm flex-col gap-4">
        <button type="button" className="btn-ghost self-start" onClick={onBack}>
          <ArrowLeft size={15} aria-hidden />
          Back to your calendar
        </button>
        <p className="text-sm">Signing in adds your Varnoke deadlines and your team's leave to this calendar. Your own events stay on this computer.</p>
        <HostProvider host={CALENDAR_HOST}>
          <WorkspaceSignIn />
        </HostProvider>
      </div>
    </div>
  );
}

export function DeviceCalendarView() {
  const data = useDeviceCalendar();
  return (
    <CalendarPrefsProvider fromDevice>
      <EventEditorHost events={data.events}>
        <DevicePage data={data} />
      </EventEditorHost>
    </CalendarPrefsProvider>
  );
}

function DevicePage({ data }: { data: ReturnType<typeof useDeviceCalendar> }) {
  const editor = useEventEditor();
  const [panel, setPanel] = useState(false);
  const side = <YourCalendars sources={data.sources} truncated={data.truncated} onNew={() => editor.create()} waitlist />;
  return (
    <div className="flex h-full min-h-0 min-w-0 bg-ground text-body">
      <aside aria-label="Calendars" className="hidden w-60 shrink-0 overflow-y-auto border-r border-line bg-surface md:block panel-scroll">
        {side}
      </aside>
      <div className="flex min-w-0 flex-1 flex-col bg-surface">
        <div className="flex shrink-0 gap-2 border-b border-line p-2 md:hidden">
          <button type="button" className="btn-primary" onClick={() => editor.create()}>
            New event
          </button>
          <button type="button" className="btn-outline" onClick={() => setPanel(true)}>
            <CalendarDays size={16} aria-hidden />
            Calendars
          </button>
        </div>
        {data.loaded ? (
          <CalendarGrid events={data.occurrences} show="events" canEdit={false} onCreateAt={(day, minutes) => editor.create(day, minutes)} />
        ) : (
          <div className="flex flex-1 items-center justify-center">
            <Spinner />
          </div>
        )}
      </div>
      <Modal open={panel} onClose={() => setPanel(false)} title="Your calendars">
        {side}
      </Modal>
    </div>
  );
}

export default CalendarTabRoot;
