// A small W3C WebDriver client over fetch: the few calls the window tests need, and the window's
// own test seam.
import { writeFile } from "node:fs/promises";
import { basename } from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(base, binary, args = []) {
    const answer = await request(`${base}/session`, "POST", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(base, answer.sessionId);
  }

  call(method, path, body) {
    return request(`${this.base}/session/${this.id}${path}`, method, body);
  }

  /** Runs a function body in the page; awaits it when it answers a promise. */
  run(body, ...args) {
    return this.call("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((function () { ${body} }).apply(null, Array.from(arguments).slice(0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
      args,
    }).then((answer) => {
      if (!answer.ok) throw new Error(answer.error);
      return answer.value;
    });
  }

  /**
   * run() for a body that only reads the page or waits on it, so it is safe to run again: now and
   * then WebKitWebDriver loses a script's answer ("Could not parse script result") though the page
   * is fine, and such a read is asked again instead of failing the road.
   */
  async query(body, ...args) {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await this.run(body, ...args);
      } catch (error) {
        if (attempt >= 3 || !String(error).includes("Could not parse script result")) throw error;
      }
    }
  }

  async find(css) {
    const answer = await this.call("POST", "/element", { using: "css selector", value: css });
    return answer[ELEMENT];
  }

  async click(css) {
    const element = await this.find(css);
    await this.call("POST", `/element/${element}/click`, {});
  }

  /** Polls a page expression until it is truthy; answers its value. */
  async waitFor(expression, { timeoutMs = 20000, what = expression } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.query(`return (${expression});`);
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }

  /** Waits until the page has painted what it has just rendered: a screenshot shows the last frame. */
  paintedFrame() {
    return this.query(`return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  }

  /**
   * Keeps a screenshot of the window in `file`, for people to look at; it is no check. Now and then
   * WebKitWebDriver cannot take one ("unknown error" with no message) though the page is fine: it is
   * asked again after a frame, a few times, and then the output says so and the road goes on.
   * Answers whether the screenshot was kept.
   */
  async keepScreenshot(file, { attempts = 4 } = {}) {
    let failure;
    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      try {
        await this.paintedFrame();
        await writeFile(file, await this.screenshot());
        return true;
      } catch (error) {
        failure = error;
        await new Promise((resolve) => setTimeout(resolve, 100 * attempt));
      }
    }
    console.log(`note screenshot ${basename(file)} not kept after ${attempts} tries: ${failure?.message ?? failure}`);
    return false;
  }

  end() {
    return this.call("DELETE", "").catch(() => {});
  }
}

/** The window's test seam: the next open dialog answers this without showing itself. */
export function answerNextDialog(session, answer) {
  return session.run(
    `return window.webkit.messageHandlers.fennow.postMessage(JSON.stringify({ cmd: "test_set_dialog_answer", args: { answer: arguments[0] } }));`,
    answer,
  );
}

/** Types into a field the way React sees it: through the element's own value setter, then the event. */
export function setPageField(session, css, value, event) {
  return session.run(
    `const field = document.querySelector(arguments[0]);
     const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value").set;
     setter.call(field, arguments[1]);
     field.dispatchEvent(new Event(arguments[2], { bubbles: true }));`,
    css, String(value), event,
  );
}

async function request(url, method, body) {
  const response = await fetch(url, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    // A stuck driver fails the road instead of hanging it.
    signal: AbortSignal.timeout(120000),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${url}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}
