// The panel page in a real browser (headless Chromium driven by
// puppeteer-core) against a private naming service, a host with the sample
// and zrsfwweb, all on loopback; and the server's refusals, each asked by a
// stranger while the page stays open and keeps working.
//
//   node --test tests/web/panel.test.mjs    (ZR_BUILD: the build folder)
//   ZR_SCREENSHOT=FILE also keeps a picture of the page with the sample open.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";
import { Child, buildPaths, launchBrowser, startHost, startNaming, startWeb } from "./zrwebsupport.mjs";

assert.ok(process.env.ZR_BUILD, "ZR_BUILD names the build folder");
const paths = buildPaths(process.env.ZR_BUILD);
const { bin, lib, module } = paths;
const work = mkdtempSync(path.join(tmpdir(), "zrweb-"));
const runtime = mkdtempSync(path.join(tmpdir(), "zrweb-run-"));  // the test's private runtime folder

let names, host, web, browser, page, url, orb;

// The answer line the page shows for the form of `method`, once it is not
// `before` any more.
async function callFromPage(method, args, before = "") {
    const form = `section[data-service="corvelsampleadapter"] form[data-method^="${method}("]`;
    const inputs = await page.$$(`${form} input`);
    for (let i = 0; i < args.length; ++i) {
        await inputs[i].click({ clickCount: 3 });
        await inputs[i].type(args[i]);
    }
    await page.click(`${form} button`);
    const answer = `section[data-service="corvelsampleadapter"] p.answer`;
    await page.waitForFunction((s, b) => { const t = document.querySelector(s).textContent; return t && t !== b; },
                               { timeout: 20000 }, answer, before);
    return page.$eval(answer, n => n.textContent);
}

// Waits until the page's signal log shows the event `text`.
function waitForSignal(text) {
    return page.waitForFunction(t => [...document.querySelectorAll(".log div")]
        .some(d => d.textContent === `signal corvelsampleadapter notified ${t}`), { timeout: 20000 }, text);
}

// A WebSocket of a stranger: `headers` and `query` as it chooses.
function strangerSocket(query, headers) {
    return strangerSocketTo(url, headers, query);
}

// The same to the zrsfwweb of `server` (its URL), with its token unless
// `query` is given.
function strangerSocketTo(server, headers, query = `?token=${new URL(server).searchParams.get("token")}`) {
    return new Promise(resolve => {
        const socket = new WebSocket(`ws://127.0.0.1:${new URL(server).port}/ws${query}`, { headers });
        socket.on("open", () => resolve({ socket, opened: true }));
        socket.on("unexpected-response", (_, response) => resolve({ opened: false, status: response.statusCode }));
        socket.on("error", () => resolve({ opened: false }));
    });
}

// Resolves when the server has closed `socket`; fails after 10 s.
function closed(socket) {
    return new Promise((resolve, reject) => {
        if (socket.readyState === WebSocket.CLOSED)
            return resolve();
        const timer = setTimeout(() => reject(new Error("the server left the socket open")), 10000);
        socket.on("close", () => { clearTimeout(timer); resolve(); });
    });
}

// A client of the channel speaking its protocol by hand: it opens the
// sample's adapter as the page does and connects to its signal; `echo`
// calls the adapter's echo.
async function channelClient(server) {
    const { socket, opened } = await strangerSocketTo(server, { Origin: new URL(server).origin });
    assert.ok(opened);
    const answers = new Map();
    const client = { socket, signals: 0 };
    socket.on("message", data => {
        const message = JSON.parse(data);
        if (message.type === 1)
            ++client.signals;
        else if (message.type === 10)
            answers.get(message.id)?.(message.data);
    });
    let id = 0;
    const ask = message => new Promise(resolve => {
        answers.set(++id, resolve);
        socket.send(JSON.stringify({ ...message, id }));
    });
    const index = (members, name) => members.find(m => m[0] === name)[1];
    const panel = (await ask({ type: 3 })).panel;
    const invoke = (method, args) => ask({ type: 6, object: "panel", method: index(panel.methods, method), args });
    assert.equal((await invoke("open", ["corvelsampleadapter", "CorvelSample"])).ok, true);
    const adapter = await invoke("adapter", ["corvelsampleadapter"]);
    socket.send(JSON.stringify({ type: 7, object: adapter.id, signal: index(adapter.data.signals, "notified") }));
    client.echo = text => ask({ type: 6, object: adapter.id, method: index(adapter.data.methods, "echo"), args: [text] });
    return client;
}

before(async () => {
    ({ child: names, orb } = await startNaming(work));
    host = await startHost(paths, orb, runtime);
    ({ web, url } = await startWeb(paths, orb, runtime));
    browser = await launchBrowser(path.join(work, "profile"));
    page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
});

after(async () => {
    await browser?.close();
    for (const child of [web, host, names])
        await child?.stop();
    for (const dir of [work, runtime])
        rmSync(dir, { recursive: true, force: true });
});

describe("the panel page", () => {
    test("lists the sample's name as alive", async () => {
        await page.goto(url);
        await page.waitForSelector("#connection.connected");
        await page.waitForSelector('#names tr[data-name="CorvelSample"] .alive');
    });

    test("is cross-origin isolated, with the browser's fine clock", async () => {
        assert.equal(await page.evaluate(() => crossOriginIsolated), true);
        // Not isolated, the page's clock steps in 100 us; isolated, in 5 us.
        const steps = await page.evaluate(() => {
            const seen = new Set();
            for (let i = 0; i < 1000000 && seen.size < 2; ++i)
                seen.add(Math.round(performance.now() * 1000) % 100);
            return seen.size;
        });
        assert.ok(steps > 1, `the page's clock shows ${steps} step(s) within 100 us`);
    });

    test("opens the sample adapter and calls it with text beyond Latin-1", async () => {
        await page.type("#open-service", "corvelsampleadapter");
        await page.type("#open-object", "CorvelSample");
        await page.click("#open-form button");
        await page.waitForSelector('section[data-service="corvelsampleadapter"]');
        assert.match(await page.$eval("#open-answer", n => n.textContent), /^get 0 CorvelSampleAdapter$/);

        const text = "Grüße_Привет_€";
        assert.equal(await callFromPage("echo", [text]), `call ${text}`);
        await waitForSignal(text);
        assert.equal(await callFromPage("calls", [], `call ${text}`), "call 1");

        // The host's own view, from its control socket: the service started,
        // one listener (the page's adapter), its echo counted.
        await page.click("#hosts-refresh");
        const row = `#hosts div[data-pid="${host.process.pid}"] tr[data-object="CorvelSample"]`;
        await page.waitForSelector(row);
        const cells = await page.$$eval(`${row} td`, tds => tds.map(td => td.textContent));
        assert.equal(cells[1], "ZrTlCorvelService");
        assert.equal(cells[2], "started");
        assert.equal(cells[3], "1");
        assert.match(cells[5], /echo 1 calls 0 errors p50 \d+ us p99 \d+ us/);
        if (process.env.ZR_SCREENSHOT)
            await page.screenshot({ path: process.env.ZR_SCREENSHOT, fullPage: true });
    });

    test("shows the error while the host is down, and works again after its restart", async () => {
        await host.stop();
        const down = await callFromPage("echo", ["while down"], "call 1");
        assert.match(down, /^call error echo failed: (TRANSIENT|COMM_FAILURE)/);
        host = await startHost(paths, orb, runtime);
        assert.equal(await callFromPage("echo", ["again"], down), "call again");
        await waitForSignal("again");
    });
});

describe("refusals", () => {
    const origin = () => new URL(url).origin;
    const token = () => new URL(url).searchParams.get("token");
    const table = [
        ["no token", () => fetch(url.replace(/\?.*/, "")), "no token"],
        ["a wrong token", () => fetch(url.replace(/token=\w+/, "token=" + "0".repeat(64))), "wrong token"],
        ["a foreign Host", () => new Promise(resolve => {
            // fetch() sets Host itself; a raw request names another.
            const socket = net.connect(new URL(url).port, "127.0.0.1", () =>
                socket.write(`GET /?token=${token()} HTTP/1.1\r\nHost: rebound.example:80\r\nConnection: close\r\n\r\n`));
            let reply = "";
            socket.on("data", d => { reply += d; });
            socket.on("end", () => resolve({ status: Number(reply.split(" ")[1]) }));
        }), "foreign Host rebound.example:80"],
    ];
    for (const [name, ask, reason] of table) {
        test(`an HTTP request with ${name} gets 403 and is told once`, async () => {
            const first = await ask();
            await ask();
            assert.equal(first.status, 403);
            await web.waitFor(new RegExp(`refused 127\\.0\\.0\\.1: ${reason}$`, "m"), "err");
            assert.equal(web.err.split(`: ${reason}\n`).length - 1, 1, "told once");
        });
    }

    test("a WebSocket from a foreign Origin is not opened", async () => {
        const stranger = await strangerSocket(`?token=${token()}`, { Origin: "http://evil.example" });
        assert.equal(stranger.opened, false);
        await web.waitFor(/refused 127\.0\.0\.1: foreign Origin http:\/\/evil\.example$/m, "err");
    });

    test("a burst over the message rate closes that socket only", async () => {
        const stranger = await strangerSocket(`?token=${token()}`, { Origin: origin() });
        assert.ok(stranger.opened);
        for (let i = 0; i < 400 && stranger.socket.readyState === WebSocket.OPEN; ++i)
            stranger.socket.send(JSON.stringify({ type: 4 }));
        await closed(stranger.socket);
        await web.waitFor(/refused 127\.0\.0\.1: more than 50 messages a second$/m, "err");
        assert.equal(await page.$eval("#connection", n => n.textContent), "connected");
    });

    const messages = [
        ["an oversized message", () => JSON.stringify({ type: 4, pad: "x".repeat(70 * 1024) }), /a message over 65536 bytes/],
        ["a call of deleteLater", () => JSON.stringify({ type: 6, object: "panel", method: "deleteLater", args: [], id: 9 }),
         /a call of deleteLater, which is not a member of the object's own class/],
        ["a call of QObject's method by index", () => JSON.stringify({ type: 6, object: "panel", method: 3, args: [], id: 9 }),
         /a call of 3, which is not a member/],
        ["a message that is no JSON", () => "{not json", /a message that is not a JSON object/],
    ];
    for (const [name, message, told] of messages) {
        test(`${name} closes that socket only; the page goes on`, async () => {
            const stranger = await strangerSocket(`?token=${token()}`, { Origin: origin() });
            assert.ok(stranger.opened);
            stranger.socket.send(message());
            await closed(stranger.socket);
            await web.waitFor(told, "err");
            const before = await page.$eval('section[data-service="corvelsampleadapter"] p.answer', n => n.textContent);
            assert.equal(await callFromPage("echo", [name.replace(/\W/g, "_")], before), `call ${name.replace(/\W/g, "_")}`);
            assert.equal(await page.$eval("#connection", n => n.textContent), "connected");
        });
    }
});

describe("a page that does not read", () => {
    test("is closed once 16 MiB wait for it; a page that reads gets every event", async () => {
        // A zrsfwweb of its own: the browser's page stays out of the flood.
        const { web: second, url: server } = await startWeb(paths, orb, runtime);
        const stalled = await channelClient(server);
        const reading = await channelClient(server);
        stalled.socket._socket.pause();  // reads nothing more from here on

        // 120 events of 256 KiB: 30 MiB, more than the queue and what the
        // loopback's socket buffers hold for the stalled page.
        const events = 120;
        const text = "x".repeat(256 * 1024);
        const shell = new Child(bin("zrsfwclient"), [...orb, module], { LD_LIBRARY_PATH: lib }, "pipe");
        shell.process.stdin.write("get corvelsampleadapter CorvelSample\n");
        for (let i = 0; i < events; ++i)
            shell.process.stdin.write(`call corvelsampleadapter echo ${text}\n`);
        shell.process.stdin.end();
        assert.deepEqual(await shell.exited, { code: 0, signal: null });
        assert.equal(shell.out.split(`call ${text}\n`).length - 1, events);

        await second.waitFor(/refused 127\.0\.0\.1: a page that does not read what it is sent$/m, "err");
        stalled.socket._socket.resume();
        await closed(stalled.socket);
        for (let i = 0; i < 200 && reading.signals < events; ++i)
            await new Promise(r => setTimeout(r, 100));
        assert.equal(reading.signals, events);
        assert.equal(reading.socket.readyState, WebSocket.OPEN);
        reading.socket.close();
        assert.deepEqual(await second.stop(), { code: 0, signal: null });
    });
});

describe("the URL under systemd", () => {
    test("--url-file keeps the token out of standard output, in a file of mode 0600, gone at the end", async () => {
        const file = path.join(work, "url");
        const second = new Child(bin("zrsfwweb"), [...orb, "--url-file", file, module], { LD_LIBRARY_PATH: lib });
        for (let i = 0; i < 100 && !existsSync(file); ++i)
            await new Promise(r => setTimeout(r, 100));
        assert.match(readFileSync(file, "utf8"), /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}\n$/);
        assert.equal(statSync(file).mode & 0o777, 0o600);
        assert.equal((await fetch(readFileSync(file, "utf8").trim())).status, 200);
        assert.deepEqual(await second.stop(), { code: 0, signal: null });
        assert.equal(second.out, "");
        assert.equal(existsSync(file), false);
    });
});

describe("the URL on standard output", () => {
    test("that cannot be written ends zrsfwweb with 1 and the cause: nobody could open the page", { timeout: 30000 }, async () => {
        const full = openSync("/dev/full", "w");
        const child = spawn(bin("zrsfwweb"), [...orb, module], { env: { ...process.env, LD_LIBRARY_PATH: lib },
                                                                 stdio: ["ignore", full, "pipe"] });
        closeSync(full);
        let err = "";
        child.stderr.on("data", d => { err += d; });
        const exited = new Promise(resolve => child.on("exit", (code, signal) => resolve({ code, signal })));
        try {
            assert.deepEqual(await exited, { code: 1, signal: null });
        } finally {
            child.kill("SIGKILL");  // one that serves a page nobody can open
        }
        assert.equal(err, "zrsfwweb: cannot write the URL to standard output: No space left on device\n");
    });
});

// Resolves once every thread of process `pid` has stopped: kill returns
// before the threads of a busy process have taken SIGSTOP.
async function stopped(pid) {
    const threads = () => readdirSync(`/proc/${pid}/task`);
    const state = tid => readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
    for (let i = 0; i < 500; ++i) {
        if (threads().every(tid => state(tid) === "T"))
            return;
        await new Promise(r => setTimeout(r, 10));
    }
    assert.fail(`process ${pid} did not stop`);
}

describe("stopping zrsfwweb", () => {
    test("SIGTERM ends it also while its adapters leave a service that does not answer", { timeout: 60000 }, async () => {
        const { web: ending, url: server } = await startWeb(paths, orb, runtime);
        const client = await channelClient(server);
        // Its event reached the page: the adapter's listener is subscribed,
        // and its end is to unsubscribe it.
        await client.echo("subscribed");
        for (let i = 0; i < 200 && client.signals < 1; ++i)
            await new Promise(r => setTimeout(r, 100));
        assert.equal(client.signals, 1);
        host.process.kill("SIGSTOP");
        await stopped(host.process.pid);
        try {
            ending.process.kill("SIGTERM");
            assert.deepEqual(await ending.exited, { code: null, signal: "SIGTERM" });
        } finally {
            ending.process.kill("SIGKILL");  // one that went on waiting
            host.process.kill("SIGCONT");
        }
        assert.match(ending.err, /^zrsfwweb: Terminated: the end takes longer than 2 s \(a service that does not answer\?\): ending at once$/m);
    });
});

describe("addresses and TLS", () => {
    test("an address other than loopback is not served without TLS", async () => {
        const refused = new Child(bin("zrsfwweb"), [...orb, "--address", "192.0.2.1", module], { LD_LIBRARY_PATH: lib });
        assert.deepEqual(await refused.exited, { code: 1, signal: null });
        assert.match(refused.err, /192\.0\.2\.1 is not a loopback address: serving it needs TLS \(-ORBsslKeyFile\)/);
    });

    test("--tls serves the page over TLS with the framework's certificate and its key password", async () => {
        const certs = path.join(work, "certs");
        execFileSync(fileURLToPath(new URL("../../scripts/make-test-certs", import.meta.url)), [certs, "web"],
                     { stdio: "ignore" });
        const { web: tls, url: secure } = await startWeb(paths, orb, runtime, ["--tls", "-ORBsslKeyFile", path.join(certs, "web.pem"),
                                                                      "-ORBsslKeyPasswordFile", path.join(certs, "web.password")]);
        assert.match(secure, /^https:/);
        const status = await new Promise((resolve, reject) => {
            https.get(secure, { ca: readFileSync(path.join(certs, "ca.pem")), checkServerIdentity: () => undefined },
                      response => { response.resume(); resolve(response.statusCode); }).on("error", reject);
        });
        assert.equal(status, 200);
        await tls.stop();
    });
});
