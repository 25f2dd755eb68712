// The official MCP client (the TypeScript SDK) against the development panel, for
// tests/e2e/mcp_e2e_test.cpp.
//
//   node client.mjs URL TOKEN CLIENT-NAME < steps.json
//
// Connects over Streamable HTTP with "Authorization: Bearer TOKEN" (none when TOKEN is
// empty), then runs the steps, a JSON array, one after the other:
//   {"tools": true}                       tools/list
//   {"call": NAME, "args": {...}}         tools/call
// and prints one JSON line for the connection ({"server", "protocol"} or {"error", "code"}),
// then one per step: its result, or {"error", "code"} when it threw.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, name] = process.argv.slice(2);
const say = (v) => process.stdout.write(JSON.stringify(v) + "\n");
const failure = (e) => ({ error: String(e?.message ?? e), code: e?.code ?? null });

let input = "";
for await (const piece of process.stdin) input += piece;
const steps = JSON.parse(input || "[]");

const headers = token ? { Authorization: `Bearer ${token}` } : {};
const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
const client = new Client({ name, version: "1.0.0" });
try {
  await client.connect(transport);
  say({ server: client.getServerVersion(), protocol: transport.protocolVersion ?? null });
} catch (e) {
  say(failure(e));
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
