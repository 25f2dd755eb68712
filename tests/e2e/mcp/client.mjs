// The official MCP client (the TypeScript SDK) against the development panel, for
// tests/e2e/mcp_e2e_test.cpp.
//
//   node client.mjs URL TOKEN CLIENT-NAME [mcp-remote] < steps.json
//
// Connects over Streamable HTTP with "Authorization: Bearer TOKEN" (none when TOKEN is
// empty); with "mcp-remote", over stdio to mcp-remote (from node_modules here), which
// bridges to URL with that header and without OAuth, as a client that speaks only stdio does.
// Then runs the steps, a JSON array, one after the other:
//   {"tools": true}                       tools/list
//   {"call": NAME, "args": {...}}         tools/call
// and prints one JSON line for the connection ({"server", "protocol"} or {"error", "code",
// "log"}, "log" being what the bridge wrote on its standard error), then one per step: its
// result, or {"error", "code"} when it threw.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, name, bridge] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const say = (v) => process.stdout.write(JSON.stringify(v) + "\n");
const failure = (e) => ({ error: String(e?.message ?? e), code: e?.code ?? null });

let input = "";
for await (const piece of process.stdin) input += piece;
const steps = JSON.parse(input || "[]");

let transport;
let log = "";
if (bridge === "mcp-remote") {
  transport = new StdioClientTransport({
    command: process.execPath,
    args: [path.join(here, "node_modules/mcp-remote/dist/proxy.js"), url,
           "--header", `Authorization: Bearer ${token}`, "--no-oauth"],
    stderr: "pipe",
  });
  transport.stderr.on("data", (d) => { log += d; });
} else {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
}
// The bridge's last words come after the connection has failed: wait for its end.
const bridgeEnded = () => new Promise((resolve) => {
  const s = transport.stderr;
  if (!s || s.readableEnded || s.destroyed) return resolve();
  s.on("end", resolve);
  s.on("close", resolve);
});
const client = new Client({ name, version: "1.0.0" });
try {
  await client.connect(transport);
  say({ server: client.getServerVersion(), protocol: transport.protocolVersion ?? null });
} catch (e) {
  await bridgeEnded();
  say({ ...failure(e), log });
  process.exit(0);
}
for (const step of steps) {
  try {
    if (step.tools) {
      say(await client.listTools());
    } else {
      say(await client.callTool({ name: step.call, arguments: step.args ?? {} }));
    }
  } catch (e) {
    say(failure(e));
  }
}
await client.close();
