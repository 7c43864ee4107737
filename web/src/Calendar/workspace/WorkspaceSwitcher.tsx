/** The workspace menu of the calendar's header: switch, leave or create a workspace. */
import { useState } from "react";
import { ChevronDown, LogOut, Plus } from "lucide-react";
import { errorText } from "../../lib/errors/errorText";
import { Dropdown, MenuItem, Modal, useToast } from "../../lib/ui";
import { createWorkspace, leaveWorkspace, seedDemoData, type Workspace } from "../../lib/workspace/workspaces";
import { workspaceAvatar } from "./calendarPage";

export function WorkspaceBadge({ org, size = 22 }: { org: Workspace | null; size?: number }) {
  const { letter, colour } = workspaceAvatar(org);
  return (
    <span aria-hidden className="inline-flex shrink-0 items-center justify-center rounded-md text-xs font-bold text-white" style={{ width: size, height: size, background: colour }}>
      {letter}
    </span>
  );
}

export function WorkspaceSwitcher({
  org,
  orgs,
  onSelect,
  onChanged,
}: {
  org: Workspace | null;
  orgs: readonly Workspace[];
  /** Selects a workspace and goes to its home page. */
  onSelect: (id: string) => void;
  onChanged: () => Promise<unknown>;
}) {
  const toast = useToast();
  const [leaving, setLeaving] = useState<Workspace | null>(null);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);

  const leave = async (w: Workspace) => {
    setBusy(true);
    try {
      await leaveWorkspace(w.id);
      setLeaving(null);
      await onChanged();
    } catch (e) {
      toast(errorText(e) || "Could not leave that workspace", "err");
    } finally {
      setBusy(false);
    }
  };
  const create = async () => {
    if (!name.trim()) return;
    setBusy(true);
    try {
      const id = await createWorkspace(name.trim());
      await seedDemoData(id).catch(() => undefined);
      await onChanged();
      setCreating(false);
      setName("");
      onSelect(id);
    } catch (e) {
      toast(errorText(e) || "Could not create that workspace", "err");
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Dropdown
        width={260}
        trigger={({ open, toggle }) => (
          <button type="button" className="btn-ghost min-w-0 gap-2" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
            <WorkspaceBadge org={org} />
            <span className="min-w-0 truncate font-medium">{org?.name ?? "Workspaces"}</span>
            <ChevronDown size={14} aria-hidden />
          </button>
        )}
      >
        {(close) => (
          <div role="menu" aria-label="Workspaces" className="py-1">
            <p className="t-micro px-3 py-1 font-semibold uppercase text-muted">Workspaces</p>
            {orgs.map((w) => (
              <div key={w.id} className="flex items-center">
                <div className="min-w-0 flex-1">
                  <MenuItem
                    selected={w.id === org?.id}
                    icon={<WorkspaceBadge org={w} size={18} />}
                    onClick={() => {
                      close();
                      if (w.id !== org?.id) onSelect(w.id);
                    }}
                  >
                    {w.name}
                  </MenuItem>
                </div>
                <button
                  type="button"
                  className="btn-ghost mr-1 p-1"
                  aria-label={`Leave workspace ${w.name}`}
                  title="Leave workspace"
                  onClick={() => {
                    close();
                    setLeaving(w);
                  }}
                >
                  <LogOut size={14} aria-hidden />
                </button>
              </div>
            ))}
            <MenuItem
              icon={<Plus size={14} />}
              onClick={() => {
                close();
                setCreating(true);
              }}
            >
              Create workspace
            </MenuItem>
          </div>
        )}
      </Dropdown>
      <Modal
        open={leaving != null}
        onClose={() => setLeaving(null)}
        title="Leave workspace?"
        footer={
          <div className="ml-auto flex gap-2">
            <button type="button" className="btn-ghost" onClick={() => setLeaving(null)}>
              Cancel
            </button>
            <button type="button" className="btn-danger" disabled={busy} onClick={() => leaving && void leave(leaving)}>
              Leave
            </button>
          </div>
        }
      >
        <p className="text-sm">
          You'll lose access to {leaving?.name} and stop seeing it in this list. You'd need a new invite to get back in. If you're the only owner, you'll need to make someone else an owner first, or
          delete the workspace instead from Admin settings.
        </p>
      </Modal>
      <Modal
        open={creating}
        onClose={() => setCreating(false)}
        title="Create a workspace"
        footer={
          <div className="ml-auto flex gap-2">
            <button type="button" className="btn-ghost" onClick={() => setCreating(false)}>
              Cancel
            </button>
            <button type="button" className="btn-primary" disabled={busy || !name.trim()} onClick={() => void create()}>
              Create
            </button>
          </div>
        }
      >
        <form
          className="flex flex-col gap-2 text-sm"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void create();
          }}
        >
          <input className="input" aria-label="Workspace name" placeholder="Northwind Studio" value={name} onChange={(e) => setName(e.target.value)} />
          <p className="text-xs text-muted">Comes with a sample space so every view has something in it. Switch back to any other workspace from this same menu.</p>
        </form>
      </Modal>
    </>
  );
}
