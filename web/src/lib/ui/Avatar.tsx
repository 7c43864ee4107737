/** Round badges for people: a picture or initials on the person's colour, with an optional status dot. */
import { initialsOf, personDisplayName, classNames, type Person } from "./helpers";

export interface AvatarProps {
  user: Person | null | undefined;
  size?: number;
  className?: string;
  ring?: boolean;
  /** The colour of a status dot at the bottom right. */
  status?: string;
  statusTitle?: string;
}

export function Avatar({ user, size = 24, className, ring, status, statusTitle }: AvatarProps) {
  const name = personDisplayName(user);
  const title = statusTitle ? `${name} — ${statusTitle}` : name;
  const dot = Math.max(7, Math.round(0.32 * size));
  return (
    <span
      title={title}
      className={classNames("relative inline-flex shrink-0 rounded-full", ring && "ring-2 ring-white", className)}
      style={{ width: size, height: size }}
    >
      {user?.avatar_url ? (
        <img src={user.avatar_url} alt="" className="h-full w-full rounded-full object-cover" />
      ) : (
        <span
          className="flex h-full w-full select-none items-center justify-center rounded-full font-bold text-white"
          style={{ backgroundColor: user?.color || "#7f94a6", fontSize: Math.max(9, 0.42 * size) }}
          aria-hidden="true"
        >
          {initialsOf(user)}
        </span>
      )}
      {status && (
        <span
          className="absolute bottom-0 right-0 rounded-full ring-2 ring-white"
          style={{ width: dot, height: dot, backgroundColor: status }}
          aria-hidden="true"
        />
      )}
    </span>
  );
}

export interface AvatarStackProps {
  users: readonly (Person | null | undefined)[];
  max?: number;
  size?: number;
}

/** The first `max` people as overlapping avatars, then "+n" for the rest. */
export function AvatarStack({ users, max = 4, size = 24 }: AvatarStackProps) {
  const shown = users.slice(0, max);
  const more = users.length - shown.length;
  return (
    <span className="inline-flex items-center -space-x-1.5">
      {shown.map((u, i) => (
        <Avatar key={i} user={u} size={size} ring />
      ))}
      {more > 0 && (
        <span
          className="inline-flex items-center justify-center rounded-full bg-ink-200 font-semibold text-ink-700 ring-2 ring-white"
          style={{ width: size, height: size, fontSize: 0.4 * size }}
        >
          +{more}
        </span>
      )}
    </span>
  );
}
