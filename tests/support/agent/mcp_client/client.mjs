// Drives the agent endpoint with the official MCP client over Streamable HTTP.
// Usage: node client.mjs URL KEY PARALLEL; prints one line "RESULT <json>".
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, key, parallelArg] = process.argv.slice(2);
const parallel = Number(parallelArg || 8);

function transport(bearer) {
  return new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
}

function firstText(result) {
  return result.content && result.content[0] ? result.content[0].text : undefined;
}

const out = {};
const client = new Client({ name: 'velmo-agent-test', version: '1.0.0' });
const main = transport(key);
await client.connect(main);
out.server = client.getServerVersion();
out.instructions = client.getInstructions();
out.protocolVersion = main.protocolVersion;

const listed = await client.listTools();
out.tools = listed.tools.map((t) => t.name);
out.echoTool = listed.tools.find((t) => t.name === 'echo');

const echo = await client.callTool({ name: 'echo', arguments: { text: 'привет', n: 0 } });
out.echo = { isError: echo.isError, text: firstText(echo), structured: echo.structuredContent };

const list = await client.callTool({ name: 'list', arguments: {} });
out.list = { text: firstText(list), hasStructured: list.structuredContent !== undefined };

// Each call returns only once all of them are in progress on the server.
const calls = [];
for (let i = 0; i < parallel; i++) calls.push(client.callTool({ name: 'barrier', arguments: { tag: i } }));
out.parallel = (await Promise.all(calls)).map((r) => r.structuredContent);

const refused = await client.callTool({ name: 'refuse', arguments: {} });
out.refused = { isError: refused.isError, text: firstText(refused) };

const change = await client.callTool({ name: 'change', arguments: {} });
out.change = { isError: change.isError, text: firstText(change) };

await client.ping();
out.pinged = true;

try {
  await client.request({ method: 'resources/list', params: {} }, (await import('@modelcontextprotocol/sdk/types.js')).ListResourcesResultSchema);
  out.unknownMethod = 'answered';
} catch (e) {
  out.unknownMethod = { code: e.code, message: e.message };
}
await client.close();

const intruder = new Client({ name: 'velmo-agent-test', version: '1.0.0' });
try {
  await intruder.connect(transport(key.slice(0, -1) + (key.endsWith('A') ? 'B' : 'A')));
  out.wrongKey = 'connected';
} catch (e) {
  out.wrongKey = { code: e.code, message: String(e.message) };
}

console.log('RESULT ' + JSON.stringify(out));
