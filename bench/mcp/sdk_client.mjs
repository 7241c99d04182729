// The SDK's own Node client doing what bench_mcp_calls does: 1,000 sequential calls of the
// trivial tool over standard streams, after one untimed call. Prints one JSON line.
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
const fixtures = new URL("../../tests/fixtures/mcp/", import.meta.url);
const require = createRequire(fixtures);
const sdk = (p) => import(pathToFileURL(require.resolve(`@modelcontextprotocol/sdk/${p}`)).href);
const { Client } = await sdk("client/index.js");
const { StdioClientTransport } = await sdk("client/stdio.js");

const server = process.argv[2];
const calls = Number(process.argv[3] || 1000);
const client = new Client({ name: "bench", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: "node", args: [server, "ok"] }));
await client.callTool({ name: "noop", arguments: {} });
const us = [];
const start = performance.now();
for (let i = 0; i < calls; i++) {
  const t0 = performance.now();
  await client.callTool({ name: "noop", arguments: {} });
  us.push((performance.now() - t0) * 1000);
}
const total = performance.now() - start;
us.sort((a, b) => a - b);
console.log(JSON.stringify({ client: "sdk", calls, total_ms: +total.toFixed(1), mean_us: +((total * 1000) / calls).toFixed(1),
  p50_us: +us[Math.floor(us.length / 2)].toFixed(1), p99_us: +us[Math.floor((us.length * 99) / 100)].toFixed(1) }));
await client.close();
