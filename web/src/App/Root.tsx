/** The page root: providers around the start gate. */
import { StartGate } from "./StartGate";

export function Root() {
  return <StartGate />;
}
