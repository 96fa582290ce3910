// What the browser tests and the web benchmark share: child processes with
// their output kept, a private naming service, a host with the sample,
// zrsfwweb, and headless Chromium driven by puppeteer-core.
import { spawn, execFileSync } from "node:child_process";
import net from "node:net";
import path from "node:path";
import puppeteer from "puppeteer-core";

// The programs and libraries of the build folder `build`.
export function buildPaths(build) {
    const lib = path.join(build, "lib");
    return { bin: name => path.join(build, "bin", name), lib, module: path.join(lib, "libzrtlcorvelservice.so") };
}

// A free loopback port, as the system hands one out.
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
        server.on("error", reject);
    });
}

// A child process whose output is kept; `waitFor` resolves once its
// standard output (or error) matches.
export class Child {
    constructor(command, args, env = {}, stdin = "ignore") {
        this.out = "";
        this.err = "";
        this.process = spawn(command, args, { env: { ...process.env, ...env }, stdio: [stdin, "pipe", "pipe"] });
        this.exited = new Promise(resolve => this.process.on("exit", (code, signal) => resolve({ code, signal })));
        this.process.stdout.on("data", d => { this.out += d; });
        this.process.stderr.on("data", d => { this.err += d; });
    }
    async waitFor(pattern, stream = "out", seconds = 20) {
        for (let waited = 0; waited < seconds * 10; ++waited) {
            const match = this[stream].match(pattern);
            if (match)
                return match;
            if (this.process.exitCode !== null)
                break;
            await new Promise(r => setTimeout(r, 100));
        }
        throw new Error(`no ${pattern} from ${this.process.spawnfile}; out: ${this.out} err: ${this.err}`);
    }
    async stop() {
        if (this.process.exitCode === null && this.process.signalCode === null)
            this.process.kill("SIGTERM");
        return this.exited;
    }
}

// A private omniNames with its data in `dataDir`; `orb` holds the ORB
// options that reach it.
export async function startNaming(dataDir) {
    const port = await freePort();
    const child = new Child("omniNames", ["-start", String(port), "-datadir", dataDir, "-nohostname",
                                          "-ORBendPoint", `giop:tcp:127.0.0.1:${port}`]);
    await child.waitFor(/Checkpointing completed/, "err");
    return { child, orb: ["-ORBInitRef", `NameService=corbaloc::127.0.0.1:${port}/NameService`] };
}

// The environment of the processes of one test: a private runtime folder of
// their own (`runtimeDir`, mode 0700), so that the hosts the page finds
// through their control sockets are the test's alone.
export function testEnv(runtimeDir, more = {}) {
    return { XDG_RUNTIME_DIR: runtimeDir, ...more };
}

// A host publishing the sample as CorvelSample, with the default transport.
export async function startHost(paths, orb, runtimeDir) {
    const host = new Child(paths.bin("zrsfwhost"), [...orb, paths.module, "-lib", "corvelsample", "-class", "CorvelSample"],
                           testEnv(runtimeDir, { ZRHMI_AREA_APPL: paths.lib }));
    await host.waitFor(/^started ZrTlCorvelService$/m);
    return host;
}

// zrsfwweb with `args` before the module, and the URL it printed.
export async function startWeb(paths, orb, runtimeDir, args = []) {
    const web = new Child(paths.bin("zrsfwweb"), [...orb, ...args, paths.module],
                          testEnv(runtimeDir, { LD_LIBRARY_PATH: paths.lib }));
    const url = (await web.waitFor(/^(https?:\S+)$/m))[1];
    return { web, url };
}

function chromium() {
    if (process.env.ZR_CHROMIUM)
        return process.env.ZR_CHROMIUM;
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
        try {
            return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim();
        } catch { /* next */ }
    }
    throw new Error("no chromium on PATH (or set ZR_CHROMIUM)");
}

// Headless Chromium with a profile of its own in `profileDir`.
export function launchBrowser(profileDir) {
    const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
    // Chromium's sandbox does not start as root; the tests' users are not.
    if (process.getuid?.() === 0)
        args.push("--no-sandbox");
    return puppeteer.launch({ executablePath: chromium(), args, userDataDir: profileDir });
}
