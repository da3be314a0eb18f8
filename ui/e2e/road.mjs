// What the window roads share: checks that print "ok" or "FAIL" and count the failures, and the
// end of a road (a screenshot where it stopped, the session ended, the process's exit status).

export class Road {
  constructor(name) {
    this.name = name;
    this.failures = 0;
  }

  check(condition, what) {
    console.log(`${condition ? "ok  " : "FAIL"} ${what}`);
    if (!condition) this.failures += 1;
  }

  /**
   * Runs the road's steps; an error thrown by them fails the road, with a screenshot taken through
   * shot("failure"). Then ends the session and the process: exit status 1 when anything failed.
   */
  async run(session, steps, { shot, summary = () => null }) {
    try {
      await steps();
    } catch (error) {
      this.failures += 1;
      console.log(`FAIL ${error.stack ?? error}`);
      await shot("failure").catch(() => {});
    } finally {
      await session.end();
    }
    const line = summary();
    if (line) console.log(line);
    console.log(this.failures ? `${this.failures} failed` : `${this.name} passed`);
    process.exit(this.failures ? 1 : 0);
  }
}

/** Reads until `ready` holds for what read() answers, for at most timeoutMs; answers the last read. */
export async function readUntil(read, ready, { timeoutMs = 30000 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (ready(value) || Date.now() > until) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
