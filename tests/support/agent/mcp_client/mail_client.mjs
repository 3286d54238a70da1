// Calls the mail tools with the official MCP client. Usage: node mail_client.mjs URL KEY CALLS_JSON,
// CALLS_JSON a list of [name, arguments]; prints "RESULT {"tools": [...], "calls": [{isError, text}]}".
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, key, callsArg] = process.argv.slice(2);
const client = new Client({ name: 'velmo-agent-test', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${key}` } },
}));
const out = { tools: (await client.listTools()).tools.map((t) => t.name), calls: [] };
for (const [name, args] of JSON.parse(callsArg)) {
  const r = await client.callTool({ name, arguments: args });
  out.calls.push({ isError: r.isError === true, text: r.content && r.content[0] ? r.content[0].text : null });
}
await client.close();
console.log('RESULT ' + JSON.stringify(out));
