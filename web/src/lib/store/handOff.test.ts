/** How many hand-offs of bytes a task of the page may start before the rest wait for later tasks. */
import { describe, expect, it } from "vitest";
import { handOff, handedOver, roomFor } from "./handOff";

const MiB = 1048576;
const nextTask = () => new Promise((r) => setTimeout(r, 0));

/** How many hand-offs of `bytes` one task takes before it has no room left. */
function takenInOneTask(bytes: number): number {
  let n = 0;
  while (roomFor(bytes) && n < 1000) {
    handedOver(bytes);
    n++;
  }
  return n;
}

describe("handing bytes over from the page's main thread", () => {
  it.each([
    ["small messages", 2000, 8],
    ["messages of 1 MiB", MiB, 2],
    ["a message larger than a task's share", 10 * MiB, 1],
  ])("lets one task start a few hand-offs of %s, then the next task as many again", async (_, bytes, perTask) => {
    await nextTask();
    expect(takenInOneTask(bytes)).toBe(perTask);
    await nextTask();
    expect(takenInOneTask(bytes)).toBe(perTask);
  });

  it("starts waiting hand-offs in later tasks, all of them, in the order asked", async () => {
    await nextTask();
    const order: number[] = [];
    await Promise.all(Array.from({ length: 30 }, (_, i) => handOff(1000).then(() => order.push(i))));
    expect(order).toEqual(Array.from({ length: 30 }, (_, i) => i));
  });
});
