// Development only: serves ui/dist on localhost with the window's security policy, and with
// ?stub=… injects a stand-in for the native message handler so the page shows data in a browser.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "dist");
const policy =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; font-src 'self'; " +
  "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export function startServer(port) {
  return new Promise((resolve) => {
    const server = createServer((request, response) => serve(port, request, response));
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

async function serve(port, request, response) {
  const url = new URL(request.url ?? "/", `http://localhost:${port}`);
  let file;
  let body;
  try {
    if (url.pathname === "/__dev/webkit-stub.js") {
      file = join(here, "webkit-stub.js");
    } else {
      const path = normalize(url.pathname === "/" ? "/index.html" : url.pathname);
      if (path.includes("..")) throw new Error("outside");
      file = join(dist, path);
    }
    body = await readFile(file);
  } catch {
    response.writeHead(404).end();
    return;
  }
  if (file.endsWith("index.html") && url.searchParams.has("stub")) {
    body = body.toString().replace("<head>", '<head>\n    <script src="/__dev/webkit-stub.js"></script>');
  }
  response.writeHead(200, {
    "Content-Type": types[extname(file)] ?? "application/octet-stream",
    "Content-Security-Policy": policy,
    "Cache-Control": "no-store",
  });
  response.end(body);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const port = Number(process.env.PORT ?? 4173);
  await startServer(port);
  console.log(`http://127.0.0.1:${port}/?stub`);
}
