// Drives an MCP server through the MCP TypeScript SDK's client over standard I/O.
// Usage: node client.mjs <node_modules folder> <plan as JSON>
// The plan: {command, args, cwd, env, version?,
//            steps: [{list: true} | {call, arguments, repeat?, cancelAfter?}]}.
// `version` replaces the protocol version that the client offers. Prints one JSON object: the
// negotiated version, the instructions and each step's result (a repeated call gives its last
// result and the round trips in milliseconds; a call cancelled after `cancelAfter` milliseconds
// gives {cancelled, error} and its time).
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const [, , modules, planText] = process.argv;
const require = createRequire(modules + '/');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const plan = JSON.parse(planText);

class Transport extends StdioClientTransport {
    async send(message) {
        if (message.method === 'initialize' && plan.version)
            message = { ...message, params: { ...message.params, protocolVersion: plan.version } };
        return super.send(message);
    }
    setProtocolVersion(version) {
        this.negotiated = version;
    }
}

const transport = new Transport({ command: plan.command, args: plan.args, cwd: plan.cwd, env: plan.env });
const client = new Client({ name: 'korvel-tests', version: '1.0.0' });
await client.connect(transport);
const out = { version: transport.negotiated, instructions: client.getInstructions(), steps: [] };
for (const step of plan.steps) {
    if (step.list) {
        out.steps.push(await client.listTools());
        continue;
    }
    if (step.cancelAfter !== undefined) {
        const abort = new AbortController();
        const start = performance.now();
        setTimeout(() => abort.abort('enough'), step.cancelAfter);
        try {
            await client.callTool({ name: step.call, arguments: step.arguments }, undefined, {
                timeout: 120000,
                signal: abort.signal,
            });
            out.steps.push({ cancelled: false, time: performance.now() - start });
        } catch (error) {
            out.steps.push({ cancelled: true, error: String(error), time: performance.now() - start });
        }
        continue;
    }
    const times = [];
    let result;
    for (let i = 0; i < (step.repeat ?? 1); ++i) {
        const start = performance.now();
        result = await client.callTool({ name: step.call, arguments: step.arguments }, undefined, {
            timeout: 120000,
        });
        times.push(performance.now() - start);
    }
    out.steps.push(step.repeat ? { result, times } : result);
}
await client.close();
process.stdout.write(JSON.stringify(out) + '\n');
