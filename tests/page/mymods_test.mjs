// My mods and the add flow, in headless Chromium against the real back end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { makeFixture, startBackend, openPage, write, closeAll } from "./harness.mjs";

const MODS = [
  { folder: "bigrig", toml: 'name = "Big Rig 2"\nauthor = "Ann"\nversion = "1.2"\n' },
  { folder: "smith", toml: 'name = "Smith"\nauthor = "Jones"\n' },
  { folder: "broken", toml: "id = [\n" },
  { folder: "markup", toml: 'name = "<b>Bold</b> & co"\n' },
];
const OFF = [{ folder: "dozer", toml: 'name = "Quiet Dozer"\n' }];

let fixture, backend, browser, page;

before(async () => {
  fixture = makeFixture({ mods: MODS, offMods: OFF });
  write(path.join(fixture.profile, "mods", "smith", "tool.exe"), "MZ");
  backend = await startBackend(fixture);
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
});

after(() => closeAll({ browser, backend, fixture }));

const names = () => page.$$eval("article.mod h3", (els) => els.map((e) => e.textContent));

test("the list shows every mod with its state, verdict and a badge for problems", async () => {
  const listed = await names();
  for (const expected of ["Big Rig 2", "Smith", "broken", "<b>Bold</b> & co", "Quiet Dozer"]) {
    assert.ok(listed.includes(expected), `${expected} listed in ${listed}`);
  }
  assert.equal(await page.$$eval("article.mod h3 b", (els) => els.length), 0, "names are text, never markup");
  const off = await page.$$eval("article.mod.off h3", (els) => els.map((e) => e.textContent));
  assert.deepEqual(off, ["Quiet Dozer"]);
  const brokenSay = await page.$eval("article.mod:has(h3[title='broken']) .say", (e) => [e.className, e.textContent]);
  assert.match(brokenSay[0], /error/);
  assert.match(brokenSay[1], /^Not valid TOML/);
  assert.equal(await page.textContent("#nav .count"), "1");
  assert.equal(await page.getAttribute("#nav .count", "title"), "1 mod with problems");
  assert.equal(await page.textContent(".head .sub"), "5 mods, 4 on");
  assert.equal(await page.textContent("article.mod:has(h3[title='Big Rig 2']) .pic"), "BR");
  assert.equal(await page.textContent("#build"), "Not played yet");
});

test("typing in the search keeps the focus and the caret, and matches across fields", async () => {
  await page.click("#q");
  await page.keyboard.type("hjo");
  assert.equal(await page.evaluate(() => document.activeElement.id), "q");
  assert.deepEqual(await names(), ["Smith"]);
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.type("x");
  assert.equal(await page.inputValue("#q"), "hjxo");
  assert.equal(await page.evaluate(() => document.activeElement.selectionStart), 3);
  assert.equal(await page.textContent("#main .empty"), "No mods match.");
  await page.fill("#q", "");
  await page.dispatchEvent("#q", "input");
});

test("each filter shows its mods", async () => {
  const cases = [
    ["On", ["Big Rig 2", "Smith", "broken", "<b>Bold</b> & co"]],
    ["Off", ["Quiet Dozer"]],
    ["Problems", ["Smith", "broken"]],
    ["All", null],
  ];
  for (const [label, expected] of cases) {
    await page.click(`.seg button:text-is("${label}")`);
    assert.equal(await page.getAttribute(`.seg button:text-is("${label}")`, "aria-pressed"), "true");
    if (expected) assert.deepEqual((await names()).sort(), [...expected].sort(), label);
    else assert.equal((await names()).length, 5);
  }
});

test("a switch moves the mod's folder on disk", async () => {
  await page.click("input#s-local\\:bigrig");
  await page.waitForSelector("article.mod.off:has(h3[title='Big Rig 2'])");
  assert.ok(fs.existsSync(path.join(fixture.profile, "kestrava-off", "bigrig", "mod.toml")));
  assert.ok(!fs.existsSync(path.join(fixture.profile, "mods", "bigrig")));
  await page.click("input#s-local\\:bigrig");
  await page.waitForSelector("article.mod:not(.off):has(h3[title='Big Rig 2'])");
  assert.ok(fs.existsSync(path.join(fixture.profile, "mods", "bigrig", "mod.toml")));
});

test("removing asks first, then moves the mod to the removed folder", async () => {
  await page.click("#d-local\\:markup");
  await page.click("article.mod:has(h3[title='<b>Bold</b> & co']) button.danger");
  await page.waitForSelector("#dlg[open]");
  assert.equal(await page.textContent("#dlg h2"), "Remove <b>Bold</b> & co?");
  await page.click("#dlg button:text-is('Cancel')");
  assert.ok(fs.existsSync(path.join(fixture.profile, "mods", "markup")));
  await page.click("article.mod:has(h3[title='<b>Bold</b> & co']) button.danger");
  await page.click("#dlg button.primary");
  await page.waitForSelector(".toast:text-is('<b>Bold</b> & co removed')");
  await page.waitForFunction(() => ![...document.querySelectorAll("article.mod h3")].some((e) => e.title.includes("Bold")));
  const removed = fs.readdirSync(path.join(fixture.data, "removed"));
  assert.equal(removed.length, 1);
  assert.match(removed[0], /^\d{8}-\d{6}-\d{3}-markup$/);
});

test("a dropped ZIP opens the add dialog, and installing shows the mods in the list", async () => {
  const src = path.join(fixture.root, "download");
  write(path.join(src, "Fine Loader Mod", "mod.toml"), 'name = "Fine Tool"\n');
  write(path.join(src, "Bad One", "mod.toml"), "name = [\n");
  const zip = path.join(fixture.root, "fine.zip");
  execFileSync("bsdtar", ["-a", "-cf", zip, "-C", src, "Fine Loader Mod", "Bad One"]);
  await page.evaluate((p) => window.__emit("drag-enter", {}), zip);
  assert.equal(await page.isVisible("#drop"), true);
  await page.evaluate((p) => window.__emit("drop", { paths: [p], position: { x: 1, y: 1 } }), zip);
  await page.waitForSelector("#dlg .pickrow");
  assert.equal(await page.isVisible("#drop"), false);
  assert.match(await page.textContent("#dlg h2"), /^Add from /);
  const rows = await page.$$eval("#dlg .pickrow", (els) =>
    els.map((e) => [e.querySelector("h3").textContent, e.querySelector("input").checked]));
  assert.deepEqual(rows.sort(), [["Bad One", false], ["Fine Tool", true]]);
  await page.click("#dlg button:text-is('Add to game')");
  await page.waitForSelector(".toast:text-is('Added Fine Tool')");
  await page.waitForSelector("article.mod h3[title='Fine Tool']");
});

test("a command's error shows its text unchanged", async () => {
  // The back end refuses a download it cannot read; the notice carries its text.
  const bogus = path.join(fixture.root, "nothing.rar");
  write(bogus, "not an archive");
  const expected = (await backend.invoke("inspect", { path: bogus })).error;
  assert.ok(expected, "inspect refuses the file");
  await page.evaluate((p) => window.__emit("drop", { paths: [p, p] }), bogus);
  await page.waitForSelector(".toast:text-is('One at a time. Using the first one.')");
  await page.waitForSelector(".toast.bad");
  assert.equal(await page.textContent(".toast.bad"), expected);
});

test("a mod's own picture fills its box; others show their initials", async () => {
  // A game-format mod with a picture of its own, added last so the other tests keep their list.
  const rig = path.join(fixture.profile, "mods", "pictured");
  write(path.join(rig, "mod.toml"), 'name = "Pictured Rig"\nformat = 1\n[[item]]\nid = "rig"\nfile = "rig.toml"\n');
  execFileSync("convert", ["-size", "8x8", "xc:#e29a17", path.join(rig, "rig.jpg")]);
  await page.click("button:text-is('Refresh')");
  await page.waitForSelector("article.mod h3[title='Pictured Rig']");
  await page.waitForFunction(() =>
    getComputedStyle(document.querySelector("article.mod:has(h3[title='Pictured Rig']) .pic")).backgroundImage
      .startsWith('url("data:image/jpeg;base64,'));
  assert.equal(await page.textContent("article.mod:has(h3[title='Pictured Rig']) .pic"), "");
  assert.equal(await page.textContent("article.mod:has(h3[title='Smith']) .pic"), "S");
});
