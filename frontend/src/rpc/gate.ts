// The runtime gate decides which runtime's events reach the view. While a
// start is unanswered nothing passes (the controller buffers it); once the
// start answers, only that generation passes and becomes active.
import {
  TEXT_GATE_ENDED,
  TEXT_GATE_READY_TIMEOUT,
  TEXT_GATE_REPLACED,
  TEXT_GATE_SWITCHED,
} from "./texts";

export const READY_WAIT_MS = 20_000;

interface Waiter {
  resolve: () => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class RuntimeGate {
  private active: number | null = null;
  private hasActive = false;
  private legacy = false;
  private startupPending = false;
  private expected: number | null = null;
  private awaitingFirst = false;
  private ready = false;
  private waiters: Waiter[] = [];

  /** The active generation; null when none, or when the active runtime is legacy. */
  get activeGeneration(): number | null {
    return this.hasActive ? this.active : null;
  }
  get isActive(): boolean {
    return this.hasActive;
  }
  get isLegacy(): boolean {
    return this.hasActive && this.legacy;
  }
  get isStartupPending(): boolean {
    return this.startupPending;
  }
  get isReady(): boolean {
    return this.ready;
  }

  /** A new start begins: earlier waiters fail, nothing is active, events are held back. */
  begin(): void {
    this.rejectWaiters(TEXT_GATE_REPLACED);
    this.clearActive();
    this.startupPending = true;
    this.awaitingFirst = true;
  }

  /**
   * The start command answered: the next event of exactly `generation`
   * activates it. With null (no generation announced) the first event that
   * arrives decides, as for a legacy runtime.
   */
  setExpected(generation: number | null): void {
    this.startupPending = false;
    this.expected = generation;
  }

  /** Points the gate at a live runtime of the pool at once. */
  activate(generation: number, ready: boolean): void {
    this.rejectWaiters(TEXT_GATE_SWITCHED);
    this.clearActive();
    this.active = generation;
    this.hasActive = true;
    this.ready = ready;
  }

  /** The runtime ended: waiters fail and nothing is active. */
  end(): void {
    this.rejectWaiters(TEXT_GATE_ENDED);
    this.clearActive();
  }

  /** Whether an event carrying `generation` (undefined/null when none) may reach the view. */
  accept(generation: number | null | undefined): boolean {
    if (this.startupPending) return false;
    const hasGeneration = typeof generation === "number";
    if (this.expected !== null) {
      if (generation !== this.expected) return false;
      this.expected = null;
      this.awaitingFirst = false;
      this.active = generation;
      this.hasActive = true;
      this.legacy = false;
      return true;
    }
    if (!hasGeneration) {
      if (!this.hasActive && this.awaitingFirst) {
        this.awaitingFirst = false;
        this.active = null;
        this.hasActive = true;
        this.legacy = true;
        return true;
      }
      return this.hasActive && this.legacy;
    }
    if (!this.hasActive && this.awaitingFirst) {
      this.awaitingFirst = false;
      this.active = generation;
      this.hasActive = true;
      this.legacy = false;
      return true;
    }
    return this.hasActive && !this.legacy && generation === this.active;
  }

  /** Resolves once the active runtime is ready; rejects after `timeoutMs` or when the gate moves on. */
  waitUntilReady(timeoutMs: number = READY_WAIT_MS): Promise<void> {
    if (this.ready && this.hasActive) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const waiter: Waiter = {
        resolve,
        reject,
        timer: setTimeout(() => {
          this.waiters = this.waiters.filter((w) => w !== waiter);
          reject(new Error(TEXT_GATE_READY_TIMEOUT));
        }, timeoutMs),
      };
      this.waiters.push(waiter);
    });
  }

  /** The agent's ready frame arrived for the active runtime. No effect while nothing is active. */
  markReady(): void {
    if (!this.hasActive) return;
    this.ready = true;
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) {
      clearTimeout(w.timer);
      w.resolve();
    }
  }

  private clearActive(): void {
    this.active = null;
    this.hasActive = false;
    this.legacy = false;
    this.startupPending = false;
    this.expected = null;
    this.awaitingFirst = false;
    this.ready = false;
  }

  private rejectWaiters(text: string): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) {
      clearTimeout(w.timer);
      w.reject(new Error(text));
    }
  }
}

/** Events that arrive while a start is unanswered, kept in order for replay. */
export class EarlyEventBuffer<T> {
  private events: T[] = [];
  private collecting = false;

  get isCollecting(): boolean {
    return this.collecting;
  }

  begin(): void {
    this.events = [];
    this.collecting = true;
  }

  /** Keeps `event` when collecting; returns whether it was kept. */
  push(event: T): boolean {
    if (!this.collecting) return false;
    this.events.push(event);
    return true;
  }

  /** Stops collecting and returns what was kept, in arrival order. */
  drain(): T[] {
    const out = this.events;
    this.events = [];
    this.collecting = false;
    return out;
  }

  clear(): void {
    this.events = [];
    this.collecting = false;
  }
}
