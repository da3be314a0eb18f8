// Development only: a minimal WebDriver client for our own program under WebKitWebDriver, started
// with the test switch (the program allows automation only then).
import { spawn } from "node:child_process";

export async function startProgram(binary, args = []) {
  const port = 4500 + Math.floor(Math.random() * 1000);
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
    env: { ...process.env, FENNOW_AUTOMATION: "1" },
  });

  async function wd(method, path, body) {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body && JSON.stringify(body),
    });
    const json = await response.json();
    if (json.value && json.value.error) throw new Error(`${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  for (let i = 0; ; i++) {
    try {
      await wd("GET", "/status");
      break;
    } catch (error) {
      if (i > 50) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const session = await wd("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
  });
  const sid = session.sessionId;
  await wd("POST", `/session/${sid}/timeouts`, { script: 600000 });
  return {
    driverPid: driver.pid,
    /** Runs fn(...args, done) in the page and answers what it hands to done. */
    run: (fn, ...fnArgs) => wd("POST", `/session/${sid}/execute/async`, { script: `(${fn})(...arguments)`, args: fnArgs }),
    async stop() {
      await wd("DELETE", `/session/${sid}`).catch(() => {});
      driver.kill();
    },
  };
}
