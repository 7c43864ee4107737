/** The text shown to the user for a caught value: an error's message, else the value as text. */
export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value != null && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  return String(value);
}
