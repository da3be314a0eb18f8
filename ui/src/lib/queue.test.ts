import { doneResult, failedResult, imageEntry } from "../test/fixtures";
import type { ImageEntry, ItemResult } from "../types";
import { classifyEntry, emptyQueue, mergeResult, queueReducer, queueStats, type QueueAction, type QueueEntry, type QueueModel } from "./queue";

// The queue as a plain list, each event a search and a copy, the counts taken over the whole list:
// what the indexed queue must agree with after every step.
function plainReducer(items: QueueEntry[], action: QueueAction): QueueEntry[] {
  switch (action.type) {
    case "append": {
      const seen = new Set(items.map((item) => item.path));
      const added: QueueEntry[] = [];
      for (const entry of action.entries) {
        if (seen.has(entry.path)) continue;
        seen.add(entry.path);
        added.push(classifyEntry(entry, action.heicAvailable));
      }
      return items.concat(added);
    }
    case "prepare":
      return items.map((item) => {
        if (item.status === "unsupported" || !action.paths.has(item.path)) return item;
        const { result: _result, errorCode: _code, error: _error, ...rest } = item;
        return { ...rest, status: "ready" };
      });
    case "results": {
      const byPath = new Map(action.results.map((result) => [result.inputPath, result]));
      return items.map((item) => {
        const result = byPath.get(item.path);
        if (result && item.status !== "unsupported") return mergeResult(item, result);
        return item.status === "processing" ? { ...item, status: "ready" as const } : item;
      });
    }
    case "progress":
      return action.events.reduce((list, event) => {
        const index = list.findIndex((item) => item.path === event.inputPath);
        if (index < 0 || list[index].status === "unsupported") return list;
        const next = list.slice();
        next[index] = event.result ? mergeResult(list[index], event.result) : { ...list[index], status: "processing" };
        return next;
      }, items);
    case "remove":
      return items.filter((item) => item.path !== action.path);
    case "clear":
      return [];
  }
}

// A small deterministic generator, so a failing sequence can be replayed by its seed.
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n: number) => Math.floor(next() * n);
  return { below, pick: <T,>(list: readonly T[]) => list[below(list.length)] };
}

function randomActions(seed: number, steps: number): QueueAction[] {
  const random = generator(seed);
  // Few enough paths that the sequences meet duplicates, unknown paths and removed rows often.
  const paths = Array.from({ length: 40 }, (_, i) => (i % 7 === 3 ? `/p/IMG-${i}.JPG` : `/p/img-${i}.jpg`));
  const entry = (path: string): ImageEntry =>
    imageEntry(path, {
      size: 1 + random.below(5_000_000),
      root: random.below(3) === 0 ? "/p" : random.below(2) === 0 ? "" : null,
      format: random.pick(["jpeg", "png", "heic", null] as const),
      animated: random.below(8) === 0,
    });
  const result = (path: string): ItemResult => {
    switch (random.below(4)) {
      case 0:
        return failedResult(path, random.pick(["decode_failed", "cancelled", "disk_full"]), `failed ${random.below(9)}`);
      case 1:
        return doneResult(path, { status: "skipped", outputPath: null, outputBytes: null });
      case 2:
        return doneResult(path, { inputBytes: null, outputBytes: null });
      default:
        return doneResult(path, { inputBytes: 1 + random.below(9_000_000), outputBytes: random.below(9_000_000) });
    }
  };
  const actions: QueueAction[] = [];
  for (let step = 0; step < steps; step++) {
    const roll = random.below(20);
    if (roll < 3) {
      const entries = Array.from({ length: 1 + random.below(12) }, () => entry(random.pick(paths)));
      actions.push({ type: "append", entries, heicAvailable: random.below(2) === 0 });
    } else if (roll < 4) {
      actions.push({ type: "prepare", paths: new Set(paths.filter(() => random.below(2) === 0)) });
    } else if (roll < 15) {
      const events = Array.from({ length: 1 + random.below(30) }, () => {
        const path = random.below(10) === 0 ? "/elsewhere.jpg" : random.pick(paths);
        return { inputPath: path, result: random.below(2) === 0 ? null : result(path) };
      });
      actions.push({ type: "progress", events });
    } else if (roll < 17) {
      actions.push({ type: "results", results: paths.filter(() => random.below(3) === 0).map(result) });
    } else if (roll < 19) {
      actions.push({ type: "remove", path: random.pick(paths) });
    } else if (random.below(4) === 0) {
      actions.push({ type: "clear" });
    }
  }
  return actions;
}

describe("the indexed queue", () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])("gives the rows, order and counts of the plain list (seed %i)", (seed) => {
    let plain: QueueEntry[] = [];
    let model: QueueModel = emptyQueue;
    randomActions(seed, 400).forEach((action, step) => {
      plain = plainReducer(plain, action);
      model = queueReducer(model, action);
      // toStrictEqual: a member left behind as undefined is a difference too.
      expect(model.items, `step ${step}: ${action.type}`).toStrictEqual(plain);
      expect(model.stats, `step ${step}: ${action.type}`).toStrictEqual(queueStats(plain));
      expect(model.order.paths, `step ${step}: ${action.type}`).toEqual(plain.map((item) => item.path));
    });
  });

  it("copies the list once per batch of events and leaves it alone when no event finds a row", () => {
    const entries = ["/a.jpg", "/b.jpg", "/c.gif"].map((path) => imageEntry(path, path.endsWith(".gif") ? { animated: true } : {}));
    const queue = queueReducer(emptyQueue, { type: "append", entries, heicAvailable: true });
    const untouched = queueReducer(queue, {
      type: "progress",
      events: [{ inputPath: "/A.JPG", result: null }, { inputPath: "/c.gif", result: doneResult("/c.gif") }],
    });
    expect(untouched).toBe(queue);
    const moved = queueReducer(queue, {
      type: "progress",
      events: [
        { inputPath: "/a.jpg", result: null },
        { inputPath: "/b.jpg", result: null },
        { inputPath: "/a.jpg", result: doneResult("/a.jpg") },
      ],
    });
    expect(moved.items.map((item) => item.status)).toEqual(["done", "processing", "unsupported"]);
    expect(moved.items[2]).toBe(queue.items[2]);
    expect(queue.items.map((item) => item.status)).toEqual(["ready", "ready", "unsupported"]);
  });
});
