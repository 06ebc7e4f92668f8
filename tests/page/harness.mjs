// Runs the real page in headless Chromium against the real back end:
// kestrava-page-server serves the embedded assets with the page's policy and
// hands every command to the real dispatcher, with scripted dialogs.
import { chromium } from "playwright-core";
import { spawn, execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export function chromiumPath() {
  if (process.env.KESTRAVA_CHROMIUM) return process.env.KESTRAVA_CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("no chromium on PATH");
}

export function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// A game folder, a profile with mods, and the settings that point at both.
// noGame: no settings file, so no game is found.
export function makeFixture({ mods = [], offMods = [], loaderInstalled = false, noGame = false } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kestrava-page-"));
  const appdata = path.join(root, "appdata");
  const game = path.join(root, "game");
  const profile = path.join(appdata, "Loam Vale", "1001");
  write(path.join(game, "loamvale.exe"), "MZ");
  if (loaderInstalled) write(path.join(game, "version.dll"), "MZ");
  write(path.join(profile, "settings.machine.toml"), "volume = 3\n");
  for (const mod of mods) write(path.join(profile, "mods", mod.folder, "mod.toml"), mod.toml);
  for (const mod of offMods) write(path.join(profile, "kestrava-off", mod.folder, "mod.toml"), mod.toml);
  if (!noGame) {
    write(path.join(appdata, "Kestrava Companion", "config.json"),
      JSON.stringify({ game_dir: game, profile_dir: null }, null, 2));
  }
  fs.mkdirSync(path.join(root, "steam"), { recursive: true });
  fs.mkdirSync(path.join(root, "tmp"), { recursive: true });
  return { root, appdata, game, profile, data: path.join(appdata, "Kestrava Companion") };
}

// loopback: the server built to ask the loopback Steam Web API and GitHub.
export async function startBackend(fixture, { env: extraEnv = {}, loopback = false } = {}) {
  const variable = loopback ? "KESTRAVA_PAGE_SERVER_LOOPBACK" : "KESTRAVA_PAGE_SERVER";
  const server = process.env[variable];
  if (!server) throw new Error(variable + " is not set");
  const env = {
    ...process.env,
    KESTRAVA_APPDATA: fixture.appdata,
    KESTRAVA_STEAM: path.join(fixture.root, "steam"),
    HOME: path.join(fixture.root, "home"),
    TMPDIR: path.join(fixture.root, "tmp"),
    // The server's game runs while this file exists; no test makes it, so the
    // page never sees another test's game (tests/support/fake_game.h).
    KESTRAVA_FAKE_GAME: path.join(fixture.root, "fake-game-running"),
    ...extraEnv,
  };
  delete env.APPDATA;
  const proc = spawn(server, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const port = await new Promise((resolve, reject) => {
    lines.once("line", (line) => resolve(Number(line)));
    proc.once("exit", (code) => reject(new Error("page server ended: " + code)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    proc,
    async dialog(...answers) {
      await fetch(base + "/dialog", { method: "POST", body: JSON.stringify(answers) });
    },
    async dialogLog() {
      return (await fetch(base + "/dialog_log")).json();
    },
    async invoke(name, args = {}) {
      return (await fetch(base + "/invoke/" + name, { method: "POST", body: JSON.stringify(args) })).json();
    },
    stop() {
      proc.kill("SIGKILL");
    },
  };
}

// The bridge the window injects, here posting to the page server instead.
const BRIDGE = () => {
  const handlers = {};
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(e.violatedDirective + " " + e.blockedURI);
  });
  // How many times the page asked each command.
  window.__calls = {};
  window.__KESTRAVA__ = {
    invoke: (name, args) => (window.__calls[name] = (window.__calls[name] || 0) + 1) &&
      fetch("/invoke/" + encodeURIComponent(name), { method: "POST", body: JSON.stringify(args ?? {}) })
        .then((r) => r.json())
        .then((j) => ("ok" in j ? j.ok : Promise.reject(j.error))),
    listen: (event, handler) => {
      (handlers[event] = handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
  window.__emit = (event, payload) => (handlers[event] || []).forEach((f) => f({ event, payload }));
};

// trustLoopback: pictures from the loopback HTTPS server (test authority) load.
export async function openPage(backend, { width = 1180, height = 780, trustLoopback = false } = {}) {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const context = await browser.newContext({ viewport: { width, height }, ignoreHTTPSErrors: trustLoopback });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: backend.base });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push("page error: " + e.message));
  page.on("console", (m) => {
    // The browser asks for a favicon by itself; the page has none.
    if (m.type() === "error" && !(m.text().includes("404") && m.location().url.endsWith("/favicon.ico"))) {
      errors.push("console: " + m.text() + " " + m.location().url);
    }
  });
  await page.addInitScript(BRIDGE);
  await page.goto(backend.base + "/index.html");
  return {
    browser,
    page,
    errors,
    async problems() {
      const violations = await page.evaluate(() => window.__violations).catch(() => []);
      return [...errors, ...violations.map((v) => "policy: " + v)];
    },
    async close() {
      await browser.close();
    },
  };
}

// Run inside the page (page.evaluate(SCRIPTING)): wraps the bridge's invoke.
// Every call is logged in window.__log, and a command named in
// window.__script answers as scripted: {ok}, {patch} (merged over the real
// answer), {error} or {hold: true} (kept in window.__held with its resolve
// and reject until the test answers it). window.__pending counts the calls
// not answered yet (see QUIET).
export const SCRIPTING = () => {
  const real = window.__KESTRAVA__.invoke;
  window.__log = [];
  window.__script = {};
  window.__held = [];
  window.__toasts = [];
  window.__pending = 0;
  new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) =>
    window.__toasts.push([n.textContent, n.classList.contains("bad")]))))
    .observe(document.querySelector("#toasts"), { childList: true });
  const answer = (name, args) => {
    const s = window.__script[name];
    if (!s) return real(name, args);
    if (s.error) return Promise.reject(s.error);
    if (s.patch) return real(name, args).then((answer) => ({ ...answer, ...s.patch }));
    if (s.hold) return new Promise((resolve, reject) => window.__held.push({ name, args, resolve, reject }));
    return Promise.resolve(structuredClone(s.ok));
  };
  window.__KESTRAVA__.invoke = (name, args) => {
    window.__log.push([name, args]);
    const promise = answer(name, args);
    window.__pending++;
    const answered = () => { window.__pending--; };
    promise.then(answered, answered);
    return promise;
  };
};

// Run inside the page after SCRIPTING: whether no call is unanswered, also
// once what the page does with the last answers has run (a later task, after
// every reaction to them, which may start new calls).
export const QUIET = async () => {
  if (window.__pending) return false;
  await new Promise((resolve) => setTimeout(resolve, 0));
  return window.__pending === 0;
};

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// The endpoints the loopback page server was built to ask: the Steam Web API
// and GitHub on fixed loopback ports, with the test authority's certificate.
export function loopbackEndpoints() {
  const build = process.env.KESTRAVA_BUILD_DIR;
  if (!build) throw new Error("KESTRAVA_BUILD_DIR is not set");
  return JSON.parse(fs.readFileSync(path.join(build, "loopback", "endpoints.json"), "utf8"));
}

// tests/e2e/loopback_https.py on one port: details (a JSON file scripting the
// Steam Web API's item details) and/or root (a folder served as static files).
export async function startLoopbackHttps({ port, details, log, root }) {
  const endpoints = loopbackEndpoints();
  const script = path.join(process.env.KESTRAVA_SOURCE_DIR, "tests", "e2e", "loopback_https.py");
  const args = [script, "serve", "--cert", path.join(endpoints.dir, "server.pem"),
    "--key", path.join(endpoints.dir, "server.key"), "--port", String(port)];
  if (details) args.push("--details", details);
  if (log) args.push("--log", log);
  if (root) args.push("--root", root);
  const proc = spawn("python3", args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  await new Promise((resolve, reject) => {
    lines.once("line", (line) => (Number(line) === port ? resolve() : reject(new Error("loopback server: " + line))));
    proc.once("exit", (code) => reject(new Error("loopback server ended: " + code)));
  });
  return {
    stop() {
      proc.stdin.end();
      proc.kill();
    },
  };
}

// Puts the Steamworks test double into the fixture game, scripted by script
// (see tests/tools/fake_steam_api.cc); answers a reader of its call log.
export function useFakeSteam(fixture, script) {
  const build = process.env.KESTRAVA_BUILD_DIR;
  fs.copyFileSync(path.join(build, "fake-steam", "libfake_steam_api_full.so"), path.join(fixture.game, "steam_api64.dll"));
  fs.writeFileSync(path.join(fixture.game, "fake_steam.json"), JSON.stringify(script));
  const log = path.join(fixture.game, "fake_steam.log");
  return {
    // Scripts the coming calls; each Steam child process reads it anew.
    script(next) {
      fs.writeFileSync(path.join(fixture.game, "fake_steam.json"), JSON.stringify(next));
    },
    // The calls logged since the last take, left in place.
    peek(fn) {
      if (!fs.existsSync(log)) return [];
      const entries = fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
      return fn ? entries.filter((e) => e.fn === fn) : entries;
    },
    // The calls logged since the last take, optionally only those named fn.
    take(fn) {
      if (!fs.existsSync(log)) return [];
      const entries = fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
      fs.rmSync(log);
      return fn ? entries.filter((e) => e.fn === fn) : entries;
    },
  };
}

// Ends a test file's page, back end, extra servers and fixture, then fails
// when the page logged an error or broke its policy at any time.
export async function closeAll({ browser, backend, fixture, servers = [] }) {
  const problems = browser ? await browser.problems() : [];
  await browser?.close();
  backend?.stop();
  for (const server of servers) server?.stop();
  if (fixture) fs.rmSync(fixture.root, { recursive: true, force: true });
  assert.deepEqual(problems, [], "no page errors and no policy violations");
}
