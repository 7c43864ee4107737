/**
 * Spreading large copies over tasks. Handing bytes to the shell (a file
 * write) or to a worker (a message to parse) copies them on the calling
 * thread, and every call to the shell has a cost of its own besides its
 * bytes (the request is made and handed to the web engine); started
 * together, a group's calls would make one long task of the page. Each
 * hand-off first asks for room: once a task has handed over `PER_TASK`
 * bytes, counting `PER_CALL` more for each hand-off, the rest wait for the
 * next turn (a message-port turn, which a hidden page does not slow down as
 * it does timers). All waiting hand-offs share one turn, in the order they
 * asked: a turn costs the web engine a message of its own.
 */

const PER_TASK = 4 * 1048576;
/** What one hand-off counts besides its bytes: a task starts at most eight small ones. */
const PER_CALL = 500 * 1024;

let handed = 0;
/** The next turn, once one is asked for: it clears the count. */
let turn: Promise<void> | null = null;

function nextTurn(): Promise<void> {
  turn ??= new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      handed = 0;
      turn = null;
      resolve();
    };
    channel.port2.postMessage(null);
  });
  return turn;
}

function note(bytes: number): void {
  handed += PER_CALL + bytes;
  void nextTurn();
}

/** True when `bytes` may be handed over in this task (always the first hand-off of a task). */
export function roomFor(bytes: number): boolean {
  return handed === 0 || handed + PER_CALL + bytes <= PER_TASK;
}

/** Counts `bytes` as handed over in this task; call only after `roomFor` said yes. */
export function handedOver(bytes: number): void {
  note(bytes);
}

/** Waits until `bytes` may be handed over, and counts them. */
export async function handOff(bytes: number): Promise<void> {
  while (!roomFor(bytes)) await nextTurn();
  note(bytes);
}
