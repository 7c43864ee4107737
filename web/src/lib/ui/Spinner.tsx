/** A 16-pixel spinning loader in a muted colour. */
import { LoaderCircle } from "lucide-react";
import { classNames } from "./helpers";

export function Spinner({ className }: { className?: string }) {
  return (
    <LoaderCircle
      size={16}
      className={classNames("animate-spin text-muted", className)}
      role="progressbar"
      aria-label="Loading"
    />
  );
}
