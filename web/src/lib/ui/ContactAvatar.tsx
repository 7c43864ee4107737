/**
 * The address book's avatar: the contact's photo, or up to two initials on a
 * colour whose hue is derived from the name, so a name always gets the same one.
 */

export interface ContactAvatarPerson {
  name?: string | null;
  photo?: string | null;
}

/** The hue of a name: h = (h × 31 + code) mod 360 over its UTF-16 code units. */
export function nameHue(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (h * 31 + name.charCodeAt(i)) % 360;
  return h;
}

/** Up to two initials: the first letters of the first two words, upper-cased; "?" without any. */
export function contactInitials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? "")
    .join("")
    .toUpperCase();
  return letters || "?";
}

export function ContactAvatar({ p, size = 32 }: { p: ContactAvatarPerson; size?: number }) {
  const name = p.name ?? "";
  if (p.photo) {
    return <img src={p.photo} alt="" className="shrink-0 rounded-full object-cover" style={{ width: size, height: size }} />;
  }
  return (
    <span
      className="inline-flex shrink-0 select-none items-center justify-center rounded-full font-semibold text-white"
      style={{
        width: size,
        height: size,
        fontSize: 0.38 * size,
        backgroundColor: `hsl(${nameHue(name)}, 45%, 52%)`,
      }}
      aria-hidden="true"
    >
      {contactInitials(name)}
    </span>
  );
}
