// The page's edge cases in headless Chromium: the real back end answers
// unless a test scripts a command's answer inside the browser (a whole
// answer, a patch over the real one, an error, or an answer held back until
// the test lets it go), so each case can show exact texts and states.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { makeFixture, startBackend, openPage, closeAll, SCRIPTING } from "./harness.mjs";

let fixture, backend, browser, page;

async function script(name, how) {
  await page.evaluate(([n, h]) => { if (h) window.__script[n] = h; else delete window.__script[n]; }, [name, how]);
}

async function calls(name) {
  return page.evaluate((n) => window.__log.filter((c) => c[0] === n).map((c) => c[1]), name);
}

async function clearLogs() {
  await page.evaluate(() => { window.__log = []; window.__toasts = []; });
}

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#main h1:text-is("${title}")`);
}

before(async () => {
  fixture = makeFixture({ mods: [{ folder: "bigrig", toml: 'name = "Big Rig 2"\n' }] });
  backend = await startBackend(fixture);
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
  await page.evaluate(SCRIPTING);
});

after(() => closeAll({ browser, backend, fixture }));

function listed(key, name, extra) {
  return {
    key, name, author: "", version: "", id: "", source: "local", enabled: true, path: "/p/" + name, bytes: 2048,
    picture: null, workshop_id: null, issues: [], game_says: null, ...extra,
  };
}

test("My mods: verdicts, the badge, the Problems filter and a Workshop mod's actions", async () => {
  const error = { level: "error", file: "mod.toml", text: "Bad manifest" };
  const warning = { level: "warning", file: "", text: "Old format" };
  await script("shelf", { patch: { mods: [
    listed("local:a", "Alpha", { issues: [error], game_says: ["loaded", ""] }),
    listed("local:b", "Bravo", { enabled: false, issues: [warning], game_says: ["refused", "crash"] }),
    listed("local:c", "Charlie", { enabled: false, issues: [{ level: "note", file: "", text: "n" }], game_says: ["refused", "x"] }),
    listed("local:d", "Delta", { game_says: ["inactive", ""] }),
    listed("local:e", "Echo", { game_says: ["refused", "needs the loader"] }),
    listed("local:f", "Foxtrot", { workshop_id: 123456789, game_says: ["loaded", ""] }),
  ] } });
  await page.click("#main button:text-is('Refresh')");
  await page.waitForSelector("article.mod h3[title='Foxtrot']");
  const says = await page.$$eval("article.mod", (rows) => rows.map((r) => {
    const say = r.querySelector(".say");
    return [r.querySelector("h3").textContent, say ? say.className + ": " + say.textContent : null];
  }));
  assert.deepEqual(says, [
    ["Alpha", "say error: Bad manifest"],
    ["Bravo", "say warning: Old format"],
    ["Charlie", null],
    ["Delta", "say error: The game did not load it: inactive"],
    ["Echo", "say error: The game did not load it: needs the loader"],
    ["Foxtrot", "say ok: Loaded last time you played"],
  ]);
  assert.equal(await page.textContent(".head .sub"), "6 mods, 4 on");
  assert.equal(await page.textContent("#nav .count"), "3");
  assert.equal(await page.getAttribute("#nav .count", "title"), "3 mods with problems");

  await page.click(".seg button:text-is('Problems')");
  assert.deepEqual(await page.$$eval("article.mod h3", (els) => els.map((e) => e.textContent)),
    ["Alpha", "Bravo", "Delta", "Echo"]);
  await page.fill("#q", "zzz");
  await page.dispatchEvent("#q", "input");
  assert.equal(await page.textContent("#main .empty"), "No mods match.");
  await page.fill("#q", "");
  await page.dispatchEvent("#q", "input");
  await page.click(".seg button:text-is('All')");

  await page.click("#d-local\\:f");
  assert.equal(await page.getAttribute("#d-local\\:f", "aria-expanded"), "true");
  assert.equal(await page.textContent("#d-local\\:f"), "Less");
  const more = "article.mod:has(h3[title='Foxtrot']) .more";
  assert.deepEqual(await page.$$eval(more + " button", (els) => els.map((e) => e.textContent)),
    ["Open folder", "Workshop page", "Unsubscribe"]);
  assert.equal(await page.textContent(more + " > p:first-child"), "No problems found.");
  await page.click(more + " button.danger");
  await page.waitForSelector("#dlg[open]");
  assert.deepEqual(await page.$$eval("#dlg h2, #dlg p", (els) => els.map((e) => e.textContent)),
    ["Unsubscribe from Foxtrot?", "Steam will remove its files. You can subscribe again at any time."]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
  await page.keyboard.press("Escape");
  assert.deepEqual(await calls("unsubscribe"), []);

  await script("shelf", null);
  await page.click("#main button:text-is('Refresh')");
  await page.waitForSelector("article.mod h3[title='Big Rig 2']");
});

test("the add dialog: an empty download, and each line of a found mod", async () => {
  await script("inspect", { ok: { file: "empty.zip", found: [], notes: ["Nothing in it looks like a mod."] } });
  await page.evaluate(() => window.__emit("drop", { paths: ["/d/empty.zip"] }));
  await page.waitForSelector("#dlg h2:text-is('Add from empty.zip')");
  assert.equal(await page.$$eval("#dlg .pickrow", (els) => els.length), 0);
  assert.equal(await page.textContent("#dlg p.dim"), "Nothing in it looks like a mod.");
  await clearLogs();
  await page.click("#dlg button:text-is('Add to game')");
  assert.deepEqual(await page.evaluate(() => window.__toasts), [["Tick at least one mod.", true]]);
  assert.equal(await page.evaluate(() => document.querySelector("#dlg").open), true);
  await page.click("#dlg button:text-is('Cancel')");

  const finding = (level, text) => ({ level, file: "", text });
  await script("inspect", { ok: { file: "pack.zip", notes: [], found: [
    { part: "machine", name: "Heavy", version: "1.2", author: "Ann", replaces: "1.0",
      report: { issues: [finding("error", "e"), finding("warning", "w")], bytes: 2048, has_code: true } },
    { part: "loader", name: "Hook", version: "", author: "", replaces: "an older copy",
      report: { issues: [], bytes: 0, has_code: false } },
  ] } });
  await page.evaluate(() => window.__emit("drop", { paths: ["/d/pack.zip"] }));
  await page.waitForSelector("#dlg .pickrow");
  const rows = await page.$$eval("#dlg .pickrow", (els) => els.map((e) => [
    e.querySelector("input").id, e.querySelector("input").checked, e.querySelector("h3").textContent,
    [...e.querySelectorAll("div > p")].map((p) => p.className + ": " + p.textContent),
    e.querySelector("summary") ? e.querySelector("summary").textContent : null,
  ]));
  assert.deepEqual(rows, [
    ["f0", false, "Heavy", [
      "dim: Machine or attachment, v1.2, by Ann, 2 KB",
      "dim: Replaces v1.0",
      "say error: The game will probably refuse this one.",
      "say warning: Runs its own code on your PC. Only add it if you trust where you got it.",
    ], "2 findings"],
    ["f1", true, "Hook", ["dim: Mod Loader mod, 1 KB", "dim: Replaces an older copy"], null],
  ]);
  assert.equal(await page.textContent("#dlg > div > p.say.warning"),
    "This needs the Loam Vale Mod Loader. You can install it on the Game page.");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.querySelector("#dlg").open), false);

  // With the loader installed the same download says nothing of it.
  await script("status", { patch: { loader: "1.4.2" } });
  await page.evaluate(() => refresh());
  await page.evaluate(() => window.__emit("drop", { paths: ["/d/pack.zip"] }));
  await page.waitForSelector("#dlg .pickrow");
  assert.equal(await page.$$eval("#dlg > div > p.say.warning", (els) => els.length), 0);
  await page.keyboard.press("Escape");
  await script("status", null);
  await page.evaluate(() => refresh());
  await script("inspect", null);
});

test("a look inside closed early opens again with its answer; a failing file dialog says nothing", async () => {
  await script("inspect", { hold: true });
  await page.evaluate(() => { window.__held = []; });
  await page.evaluate(() => window.__emit("drop", { paths: ["/d/slow.zip"] }));
  await page.waitForSelector("#dlg[open] h2:text-is('Looking inside...')");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.querySelector("#dlg").open), false);
  await page.evaluate(() => window.__held[0].resolve({ file: "slow.zip", found: [], notes: [] }));
  await page.waitForSelector("#dlg[open] h2:text-is('Add from slow.zip')");
  await page.click("#dlg button:text-is('Cancel')");
  await script("inspect", null);

  await script("pick", { error: "the dialog failed" });
  await clearLogs();
  await page.click("button:text-is('Add a mod')");
  await goTo("Check a mod");
  await page.click("button:text-is('Choose ZIP')");
  await page.waitForFunction(() => window.__log.filter((c) => c[0] === "pick").length === 2);
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  assert.deepEqual(await calls("pick"), [{ folder: false }, { folder: false }]);
  await script("pick", null);
  await goTo("My mods");
});

test("Check a mod: a map has no clean ZIP, errors disable it, each verdict line", async () => {
  const report = (issues, files, bytes) => ({ issues, files, bytes, has_code: false });
  const issue = (level) => ({ level, file: "a.toml", text: level + " text" });
  await script("check_mod", { ok: { notes: ["A note."], found: [
    { part: "site", name: "Quarry", report: report([], 3, 900) },
    { part: "machine", name: "Broken", report: report([issue("error"), issue("error"), issue("warning")], 1, 2048) },
    { part: "loader", name: "Shaky", report: report([issue("warning"), issue("note")], 2, 4096) },
  ] } });
  await goTo("Check a mod");
  await page.evaluate(() => runCheck("/d/x"));
  await page.waitForSelector(".panel h2:text-is('Shaky')");
  const panels = await page.$$eval("#main .panel", (els) => els.map((e) => {
    const button = e.querySelector("button");
    return [e.querySelector("h2").textContent, e.querySelector("p.dim").textContent,
      button ? [button.textContent, button.disabled, button.title] : null, e.querySelector(".say").textContent,
      e.querySelectorAll(".issues li").length];
  }));
  assert.deepEqual(panels, [
    ["Quarry", "Map, 3 files, 1 KB", null, "No problems found", 0],
    ["Broken", "Machine or attachment, 1 file, 2 KB", ["Save a clean ZIP", true, "Fix the problems first"], "2 problems to fix", 3],
    ["Shaky", "Mod Loader mod, 2 files, 4 KB", ["Save a clean ZIP", false, ""], "Should load, with 1 thing to look at", 2],
  ]);
  assert.equal(await page.textContent("#main .stack > p.dim"), "A note.");

  await script("check_mod", { error: "could not read /d/y" });
  await page.evaluate(() => runCheck("/d/y"));
  await page.waitForSelector("#main .empty h2:text-is('Could not check this')");
  assert.equal(await page.textContent("#main .empty p.sel"), "could not read /d/y");
  await script("check_mod", null);
});

test("the Game page: six of seven backups, their times, a hidden loader log and one profile", async () => {
  const names = ["20250304-0905-12-345-manual.zip", "old.zip", "20250101-120000-000-before-restore.zip",
    "4.zip", "5.zip", "6.zip", "7.zip"];
  await script("backups", { ok: names.map((name) => ({ file: "/b/" + name, name, bytes: 2048 })) });
  await script("status", { patch: { loader: null, loaderLog: ["loader: a mod failed"] } });
  await script("shelf", { patch: { log: { when: "4 Mar 10:00", version: null, build: null, problems: [] } } });
  await page.evaluate(() => refresh());
  await goTo("Game");
  const backups = ".panel:has(h2:text-is('Backups'))";
  await page.waitForSelector(backups + " button:text-is('Restore')");
  const lines = await page.$$eval(backups + " .stack > div > span", (els) => els.map((e) => e.textContent));
  const first = await page.evaluate(() => new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" })
    .format(new Date(2025, 2, 4, 9, 5)));
  assert.equal(lines.length, 6);
  assert.deepEqual(lines.slice(0, 3), [first + " 2 KB", "old.zip 2 KB", lines[2]]);
  assert.match(lines[2], / 2 KB, made before a restore$/);

  const played = ".panel:has(h2:text-is('Last time you played'))";
  assert.equal(await page.textContent(played + " p.dim"), "4 Mar 10:00, version ?, build ?");
  assert.equal(await page.textContent(played + " p.say.ok"), "The game reported no mod problems.");
  assert.equal(await page.$$eval(played + " button", (els) => els.length), 0, "the loader's lines stay hidden");
  assert.equal(await page.textContent(".panel:has(h2:text-is('Mod Loader')) > p:not(.dim)"), "Not installed");
  assert.equal(await page.$$eval("#main select", (els) => els.length), 0, "one profile, no drop-down");

  await script("backups", { error: "could not read the backups" });
  await page.evaluate(() => draw());
  await page.waitForSelector(backups + " p.dim:text-is('No backups yet.')");
  for (const name of ["backups", "status", "shelf"]) await script(name, null);
  await page.evaluate(() => refresh());
  await goTo("My mods");
});

test("Get mods: item numbers, the pager at 50 and 51, and only the newest answer counts", async () => {
  const item = (id) => ({ id: String(id), title: "Item " + id, preview: "", bytes: 1024, subscribers: 1 });
  await script("browse", { hold: true });
  const release = (index, answer) => page.evaluate(([i, a]) => window.__held[i].resolve(a), [index, answer]);
  await clearLogs();
  await page.evaluate(() => { window.__held = []; });
  await page.click("#nav button:has-text('Get mods')");
  await page.waitForSelector("#main .empty p:text-is('Asking Steam...')");
  await release(0, { items: [item(1)], total: 50 });
  await page.waitForSelector("article.card h3:text-is('Item 1')");
  assert.equal(await page.$$eval(".pager", (els) => els.length), 0, "50 items make one page");

  await page.click(".seg button:text-is('Trending')");
  await page.click(".seg button:text-is('New')");
  await release(1, { items: [item(2)], total: 51 });
  await page.waitForSelector("#main .empty p:text-is('Asking Steam...')");
  await release(2, { items: [item(3)], total: 51 });
  await page.waitForSelector("article.card h3:text-is('Item 3')");
  assert.deepEqual(await page.$$eval("article.card h3", (els) => els.map((e) => e.textContent)), ["Item 3"]);
  assert.equal(await page.textContent(".pager span.dim"), "Page 1 of 2");

  await script("lookup", { ok: item(12345678) });
  await page.fill("#gq", " 1234567 ");
  await page.click("button:text-is('Search')");
  await page.fill("#gq", "12345678");
  await page.click("button:text-is('Search')");
  await page.waitForSelector("article.card h3:text-is('Item 12345678')");
  assert.deepEqual((await calls("browse")).slice(-1), [{ sort: "new", search: "1234567", page: 1 }]);
  assert.deepEqual(await calls("lookup"), [{ link: "12345678" }]);
  assert.equal(await page.evaluate(() => window.__held.length), 4);
  await release(3, { items: [item(4)], total: 1 });
  assert.deepEqual(await page.$$eval("article.card h3", (els) => els.map((e) => e.textContent)), ["Item 12345678"],
    "the lookup dropped the search still under way");
  for (const name of ["browse", "lookup"]) await script(name, null);
});

test("Get mods: an item subscribed but not yet downloaded reads Subscribed", async () => {
  const item = (id) => ({ id: String(id), title: "Item " + id, preview: "", bytes: 1024, subscribers: 1 });
  await script("shelf", { patch: { subscribed: ["4001"] } });
  await script("browse", { ok: { items: [item(4001), item(4002)], total: 2 } });
  await page.evaluate(() => refresh());
  await goTo("Get mods");
  await page.click(".seg button:text-is('Popular')");
  await page.waitForSelector("article.card h3:text-is('Item 4002')");
  const buttons = await page.$$eval("article.card", (els) => els.map((e) => {
    const first = e.querySelector(".row button");
    return [e.querySelector("h3").textContent, first.textContent, first.disabled];
  }));
  assert.deepEqual(buttons, [["Item 4001", "Subscribed", true], ["Item 4002", "Get", false]]);
  for (const name of ["shelf", "browse"]) await script(name, null);
  await page.evaluate(() => refresh());
});

test("Collections: a redraw empties the name being typed", async () => {
  await goTo("Collections");
  await page.fill("#sn", "Half a na");
  await page.evaluate(() => draw());
  assert.equal(await page.inputValue("#sn"), "");
  assert.equal(await page.evaluate(() => document.activeElement.id), "sn");
});

test("Collections: each set's lines, the notices of Use this, and a copy that fails claims nothing", async () => {
  await script("sets_list", { ok: { active: "Trip", sets: [
    { name: "Road", mods: [{ k: "local:bigrig", n: "Big Rig 2" }] },
    { name: "Trip", mods: [{ k: "workshop:77", n: "Dozer" }, { k: "local:x", n: "Cart" }] },
    { name: "Plain", mods: [] },
  ], missing: [[], [{ k: "workshop:77", n: "Dozer" }, { k: "local:x", n: "Cart" }], []] } });
  await goTo("Collections");
  await page.waitForSelector(".panel h2:text-is('Plain')");
  const panels = await page.$$eval("#main .panel", (els) => els.map((e) => [
    e.querySelector("h2").textContent,
    [...e.querySelectorAll("p")].map((p) => p.textContent),
    [...e.querySelectorAll("button")].map((b) => b.textContent),
    [...e.querySelectorAll(":scope > .row")].map((r) => r.textContent),
  ]));
  assert.deepEqual(panels, [
    ["Road", ["1 mod", "Big Rig 2"], ["Use this", "Share", "Update", "Delete"], []],
    ["Trip", ["2 mods, last used", "Dozer, Cart", "You are missing 2 mods:"],
      ["Use this", "Share", "Update", "Delete", "Get"], ["DozerGet", "CartAsk the sender where they got it"]],
    ["Plain", ["0 mods", "No mods, for playing the plain game."], ["Use this", "Share", "Update", "Delete"], []],
  ]);

  await script("sets_apply", { ok: { missing: [{ k: "workshop:77", n: "Dozer" }], failed: ["Cart: could not move x"], on: 0, off: 0 } });
  await clearLogs();
  await page.click(".panel:has(h2:text-is('Trip')) button:text-is('Use this')");
  await page.waitForFunction(() => window.__toasts.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__toasts),
    [["Cart: could not move x", true], ["Trip is on, without 1 missing mod", false]]);
  assert.deepEqual(await calls("sets_apply"), [{ name: "Trip" }]);

  await script("sets_code", { ok: "KESTRAVA1-abc" });
  await page.click(".panel:has(h2:text-is('Road')) button:text-is('Share')");
  await page.waitForSelector("#dlg h2:text-is('Share Road')");
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error("refused"));
    window.__copyWorks = false;
    document.execCommand = (command) => command === "copy" && window.__copyWorks;
  });
  await clearLogs();
  await page.click("#dlg button:text-is('Copy code')");
  assert.deepEqual(await page.evaluate(() => { const a = document.querySelector("#dlg textarea"); return [a.selectionStart, a.selectionEnd]; }),
    [0, "KESTRAVA1-abc".length], "the code is selected to copy by hand");
  await page.evaluate(() => { window.__copyWorks = true; });
  await page.click("#dlg button:text-is('Copy code')");
  await page.waitForFunction(() => window.__toasts.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__toasts), [["Code copied", false]], "only the copy that worked says so");
  await page.click("#dlg button:text-is('Close')");
  for (const name of ["sets_list", "sets_apply", "sets_code"]) await script(name, null);
});

test("while the game runs, changes are off but adding is not", async () => {
  await script("status", { patch: { running: true } });
  await goTo("My mods");
  await page.evaluate(() => refresh());
  await page.waitForSelector("#main p.banner");
  assert.equal(await page.textContent("#main p.banner"), "Loam Vale is running. Close it before you change mods.");
  assert.equal(await page.textContent("#build"), "Game is running");
  await page.click("#d-local\\:bigrig");
  const disabled = (...sels) => Promise.all(sels.map((sel) => page.isDisabled(sel)));
  assert.deepEqual(await disabled("#play", "#s-local\\:bigrig", "article.mod button.danger", "button:text-is('Add a mod')"),
    [true, true, true, false]);
  await page.click("#d-local\\:bigrig");
  await script("sets_list", { ok: { active: null, sets: [{ name: "Road", mods: [] }], missing: [[]] } });
  await script("backups", { ok: [{ file: "/b/old.zip", name: "old.zip", bytes: 1 }] });
  await goTo("Collections");
  await page.waitForSelector(".panel h2:text-is('Road')");
  assert.deepEqual(await disabled(".panel button:text-is('Use this')"), [true]);
  await goTo("Game");
  await page.waitForSelector("button:text-is('Restore')");
  assert.equal(await page.$$eval("#main p.banner", (els) => els.length), 0, "the banner shows on My mods only");
  assert.deepEqual(await disabled("button:text-is('Install Mod Loader')", "button:text-is('Back up now')", "button:text-is('Restore')"),
    [true, true, true]);
  for (const name of ["status", "sets_list", "backups"]) await script(name, null);
  await page.evaluate(() => refresh());
  await goTo("My mods");
});

test("a subscription under way holds the focus refresh back", async () => {
  await clearLogs();
  await page.evaluate(() => { lastFocus = Date.now() - 3100; S.busyItems.add("1"); window.dispatchEvent(new Event("focus")); });
  assert.deepEqual(await calls("status"), []);
  await page.evaluate(() => { S.busyItems.clear(); window.dispatchEvent(new Event("focus")); });
  assert.equal((await calls("status")).length, 1);
  await page.waitForFunction(() => window.__log.some((c) => c[0] === "shelf"));
});

test("without a game a download is refused before it is looked into", async () => {
  const lost = makeFixture({ noGame: true });
  const lostBackend = await startBackend(lost);
  const lostBrowser = await openPage(lostBackend);
  const p = lostBrowser.page;
  try {
    await p.waitForSelector("#build:text-is('Game not found')");
    await p.evaluate(() => window.__emit("drop", { paths: ["/d/a.zip"] }));
    await p.waitForSelector(".toast.bad:text-is('Set the game folder first.')");
    assert.equal(await p.evaluate(() => [document.querySelector("#dlg").open, window.__calls.inspect || 0].join()), "false,0");
    assert.deepEqual(await lostBrowser.problems(), []);
  } finally {
    await lostBrowser.close();
    lostBackend.stop();
    fs.rmSync(lost.root, { recursive: true, force: true });
  }
});

// Answers the question the page has open: "yes", "cancel" or "escape". Waits
// until the dialog's close has been handled, so whatever the answer starts
// (or does not start) has been asked by then.
async function answer(how) {
  await page.waitForSelector("#dlg[open]");
  await page.evaluate(() => {
    window.__answered = false;
    document.querySelector("#dlg").addEventListener("close", () => setTimeout(() => { window.__answered = true; }),
      { once: true });
  });
  if (how === "yes") await page.click("#dlg button.primary");
  else if (how === "cancel") await page.click("#dlg button:text-is('Cancel')");
  else await page.keyboard.press("Escape");
  await page.waitForFunction(() => window.__answered);
}

test("after a question answered yes, Cancel or Escape on the next one is no", async () => {
  for (const name of ["uninstall", "unsubscribe", "backup_restore"]) await script(name, { ok: null });
  await script("backups", { ok: [{ file: "/b/1.zip", name: "1.zip", bytes: 2048 }] });
  await script("shelf", { patch: { mods: [
    listed("local:a", "Alpha"),
    listed("local:f", "Foxtrot", { workshop_id: 123456789 }),
  ] } });
  await page.evaluate(() => refresh());
  await page.waitForSelector("article.mod h3[title='Foxtrot']");
  const keys = { Alpha: "local\\:a", Foxtrot: "local\\:f" };
  const danger = async (name) => {
    const button = `article.mod:has(h3[title='${name}']) button.danger`;
    if (!(await page.isVisible(button))) await page.click("#d-" + keys[name]);
    await page.click(button);
  };
  await clearLogs();
  await danger("Alpha");
  await answer("yes");
  assert.equal((await calls("uninstall")).length, 1);

  const cases = [
    ["Foxtrot", "cancel", "unsubscribe"],
    ["Alpha", "escape", "uninstall"],
    ["Foxtrot", "escape", "unsubscribe"],
    ["Alpha", "cancel", "uninstall"],
    ["Restore", "escape", "backup_restore"],
    ["Restore", "cancel", "backup_restore"],
  ];
  for (const [what, how, command] of cases) {
    const before = (await calls(command)).length;
    if (what === "Restore") {
      if (!(await page.isVisible("#main h1:text-is('Game')"))) await goTo("Game");
      await page.click(".panel:has(h2:text-is('Backups')) button:text-is('Restore')");
    } else {
      await danger(what);
    }
    await answer(how);
    assert.equal((await calls(command)).length, before, `${what}, ${how}: no ${command}`);
  }

  for (const name of ["uninstall", "unsubscribe", "backup_restore", "backups", "shelf"]) await script(name, null);
  await page.evaluate(() => refresh());
  await goTo("My mods");
  await page.waitForSelector("article.mod h3[title='Big Rig 2']");
});
