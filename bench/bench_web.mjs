// One event to the browser panel against the same event to the shell's
// watch: the shell calls the sample's echo; its event goes to both
// listeners of the service, the shell's adapter and zrsfwweb's. Timed from
// the call until the notified signal has arrived: in the shell, its "signal"
// line after "watch"; in a page of zrsfwweb, the signal through the
// WebSocket and Qt WebChannel, stamped in the page on the wall clock both
// sides share (performance.timeOrigin + performance.now(), in 5 us steps in
// the cross-origin isolated page), and told through a DevTools binding
// after the stamp. The ratio of the medians is printed with the spread of
// the ratios of blocks of rounds.
//
//   node bench/bench_web.mjs BUILD_DIR   (run by scripts/bench)
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { performance } from "node:perf_hooks";
import path from "node:path";
import { Child, buildPaths, launchBrowser, startHost, startNaming, startWeb, testEnv } from "../tests/web/zrwebsupport.mjs";

const kBlocks = 10;
const kRoundsPerBlock = 30;
const kTarget = 1.5;

const median = values => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};

// The shell: "get" and "watch" once, then per round the time from writing
// the call until the signal line of its event was read.
class ShellSide {
    constructor(paths, orb, runtime) {
        this.child = new Child(paths.bin("zrsfwclient"), [...orb, paths.module],
                               testEnv(runtime, { LD_LIBRARY_PATH: paths.lib }), "pipe");
        this.lines = [];
        this.waiting = null;
        let rest = "";
        this.child.process.stdout.on("data", data => {
            rest += data;
            let end;
            while ((end = rest.indexOf("\n")) >= 0) {
                const line = rest.slice(0, end);
                rest = rest.slice(end + 1);
                if (this.waiting && this.waiting.test(line)) {
                    const resolve = this.resolve;
                    this.waiting = null;
                    resolve(line);
                }
            }
        });
    }
    expect(pattern, line) {
        return new Promise(resolve => {
            this.waiting = pattern;
            this.resolve = resolve;
            this.child.process.stdin.write(line + "\n");
        });
    }
    async open() {
        await this.expect(/^get 0 CorvelSampleAdapter$/, "get corvelsampleadapter CorvelSample");
        await this.expect(/^watch 0$/, "watch corvelsampleadapter");
    }
    // Calls echo with `text`; the wall-clock times of the call and of its
    // event's signal line.
    async round(text) {
        const start = performance.timeOrigin + performance.now();
        await this.expect(new RegExp(`^signal corvelsampleadapter notified ${text}$`), `call corvelsampleadapter echo ${text}`);
        return { start, arrived: performance.timeOrigin + performance.now() };
    }
}

// The page: a channel of its own to zrsfwweb and the sample adapter's
// notified signal, each arrival stamped on the wall clock.
async function pageSide(browser, url) {
    const page = await browser.newPage();
    await page.goto(url);
    await page.waitForSelector("#connection.connected");
    // Only a cross-origin isolated page has the fine clock (5 us, not 100 us).
    if (!(await page.evaluate(() => crossOriginIsolated)))
        throw new Error("the page is not cross-origin isolated: its clock is too coarse to time an event");
    // The page tells each arrival through a binding of the DevTools
    // protocol: nothing is sent into the page while an event is on its way.
    const session = await page.createCDPSession();
    await session.send("Runtime.addBinding", { name: "zrArrived" });
    const arrivals = new Map(), waiting = new Map();
    session.on("Runtime.bindingCalled", ({ name, payload }) => {
        if (name !== "zrArrived")
            return;
        const space = payload.indexOf(" ");
        const text = payload.slice(space + 1), stamp = Number(payload.slice(0, space));
        const resolve = waiting.get(text);
        if (resolve) {
            waiting.delete(text);
            resolve(stamp);
        } else {
            arrivals.set(text, stamp);
        }
    });
    await page.evaluate(() => new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ws?token=${document.body.dataset.token}`);
        socket.onerror = reject;
        socket.onopen = () => new QWebChannel(socket, async channel => {
            const panel = channel.objects.panel;
            const opened = await panel.open("corvelsampleadapter", "CorvelSample");
            if (!opened.ok)
                return reject(new Error(opened.answer));
            const adapter = await panel.adapter("corvelsampleadapter");
            adapter.notified.connect(text => zrArrived(`${performance.timeOrigin + performance.now()} ${text}`));
            resolve();
        });
    }));
    // When `text` arrived (waiting for it while it has not).
    return text => (arrivals.has(text) ? Promise.resolve(arrivals.get(text))
                                        : new Promise(resolve => waiting.set(text, resolve)));
}

const build = process.argv[2];
if (!build) {
    console.error("usage: node bench/bench_web.mjs BUILD_DIR");
    process.exit(2);
}
const paths = buildPaths(path.resolve(build));
const work = mkdtempSync(path.join(tmpdir(), "zrwebbench-"));
const runtime = mkdtempSync(path.join(tmpdir(), "zrwebbench-run-"));  // the run's private runtime folder
let names, host, web, browser, shell;
try {
    let orb, url;
    ({ child: names, orb } = await startNaming(work));
    host = await startHost(paths, orb, runtime);
    ({ web, url } = await startWeb(paths, orb, runtime));
    browser = await launchBrowser(path.join(work, "profile"));
    const pageArrival = await pageSide(browser, url);
    shell = new ShellSide(paths, orb, runtime);
    await shell.open();
    const round = async text => {
        const { start, arrived } = await shell.round(text);
        return { page: (await pageArrival(text)) - start, shell: arrived - start };
    };
    for (let i = 0; i < 20; ++i)  // both roads warmed up
        await round(`warm-${i}`);
    const pageTimes = [], shellTimes = [], ratios = [];
    for (let b = 0; b < kBlocks; ++b) {
        const p = [], s = [];
        for (let i = 0; i < kRoundsPerBlock; ++i) {
            const times = await round(`r-${b}-${i}`);
            p.push(times.page);
            s.push(times.shell);
        }
        pageTimes.push(...p);
        shellTimes.push(...s);
        ratios.push(median(p) / median(s));
    }
    const measured = median(pageTimes), baseline = median(shellTimes), ratio = measured / baseline;
    console.log(`RATIO event-to-page-vs-shell-watch ${ratio.toFixed(2)}x  (measured ${measured.toFixed(3)} ms, ` +
                `baseline ${baseline.toFixed(3)} ms; spread ${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)}x ` +
                `over ${kBlocks} blocks; target <= ${kTarget.toFixed(2)}x: ${ratio <= kTarget ? "reached" : "NOT reached"})`);
} finally {
    shell?.child.process.stdin.end();
    await browser?.close();
    for (const child of [shell?.child, web, host, names])
        await child?.stop();
    for (const dir of [work, runtime])
        rmSync(dir, { recursive: true, force: true });
}
