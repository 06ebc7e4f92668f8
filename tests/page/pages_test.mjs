// Collections, Check a mod and Game pages in headless Chromium against the
// real back end.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeFixture, startBackend, openPage, write, closeAll } from "./harness.mjs";

let fixture, backend, browser, page;

before(async () => {
  fixture = makeFixture({
    mods: [
      { folder: "bigrig", toml: 'name = "Big Rig 2"\n' },
      { folder: "grader", toml: 'name = "Grader"\n' },
    ],
  });
  // A second, older profile to switch to.
  const older = path.join(fixture.appdata, "Loam Vale", "1000");
  write(path.join(older, "settings.machine.toml"), "volume = 1\n");
  fs.utimesSync(path.join(older, "settings.machine.toml"), new Date(2020, 1, 1), new Date(2020, 1, 1));
  write(path.join(fixture.profile, "saves", "slot1.sav"), "my save");
  backend = await startBackend(fixture);
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
});

after(() => closeAll({ browser, backend, fixture }));

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#main h1:text-is("${title}")`);
}

test("a collection is saved, applied, shared and imported", async () => {
  await goTo("Collections");
  await page.waitForSelector("#main .empty h2:text-is('No collections yet')");
  await page.fill("#sn", "Road building");
  await page.click("button:text-is(\"Save what's on now\")");
  await page.waitForSelector(".toast:text-is('Collection saved')");
  await page.waitForSelector(".panel h2:text-is('Road building')");
  assert.equal(await page.textContent(".panel:has(h2:text-is('Road building')) p.dim"), "2 mods, last used");

  // Switch one mod off, then apply the collection to switch it on again.
  await goTo("My mods");
  await page.click("input#s-local\\:grader");
  await page.waitForSelector("article.mod.off h3[title='Grader']");
  await goTo("Collections");
  await page.click(".panel:has(h2:text-is('Road building')) button:text-is('Use this')");
  await page.waitForSelector(".toast:text-is('Road building is on')");
  assert.ok(fs.existsSync(path.join(fixture.profile, "mods", "grader", "mod.toml")));

  await page.click(".panel:has(h2:text-is('Road building')) button:text-is('Share')");
  await page.waitForSelector("#dlg textarea");
  const code = await page.inputValue("#dlg textarea");
  assert.match(code, /^KESTRAVA1-[A-Za-z0-9_-]+$/);
  await page.click("#dlg button:text-is('Copy code')");
  await page.waitForSelector(".toast:text-is('Code copied')");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
  await page.click("#dlg button:text-is('Close')");

  await page.click("button:text-is('Add a share code')");
  await page.fill("#dlg textarea", "KESTRAVA1-not a code");
  await page.click("#dlg button:text-is('Add collection')");
  await page.waitForSelector(".toast.bad");
  assert.equal(await page.inputValue("#dlg textarea"), "KESTRAVA1-not a code", "a refused code stays in the dialog");
  await page.fill("#dlg textarea", code);
  await page.click("#dlg button:text-is('Add collection')");
  await page.waitForSelector(".toast:text-matches('^Added Road building')");
  await page.waitForFunction(() => document.querySelectorAll(".panel h2").length === 2);
});

test("a folder is checked and a clean ZIP saved", async () => {
  const mod = path.join(fixture.root, "to-check");
  write(path.join(mod, "mod.toml"), 'name = "Checked Tool"\n');
  await goTo("Check a mod");
  await page.waitForSelector("#main .empty h2:text-is('Drop a mod here')");
  await backend.dialog(mod);
  await page.click("button:text-is('Choose folder')");
  await page.waitForSelector(".panel h2:text-is('Checked Tool')");
  const target = path.join(fixture.root, "clean.zip");
  await backend.dialog(target);
  await page.click(".panel button:text-is('Save a clean ZIP')");
  await page.waitForSelector(".toast:text-matches('^Saved 1 file, ')");
  assert.ok(fs.existsSync(target));
  // Cancelling the save dialog shows nothing. Notices expire on their own,
  // so watch for new ones instead of counting.
  await backend.dialog(null);
  await page.evaluate(() => {
    window.__added = [];
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.__added.push(n.textContent))))
      .observe(document.querySelector("#toasts"), { childList: true });
  });
  await backend.dialogLog();
  await page.click(".panel button:text-is('Save a clean ZIP')");
  await page.waitForFunction(async () => (await (await fetch("/dialog_log")).json()).length > 0);
  await page.waitForSelector(".panel button:text-is('Save a clean ZIP'):enabled");
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.__added), []);

  // A mod with errors cannot be packed until they are fixed.
  const broken = path.join(fixture.root, "broken-mod");
  write(path.join(broken, "mod.toml"), "name = [\n");
  await page.evaluate((p) => window.__emit("drop", { paths: [p] }), broken);
  await page.waitForSelector(".panel h2:text-is('broken_mod')");
  const save = ".panel:has(h2:text-is('broken_mod')) button:text-is('Save a clean ZIP')";
  assert.equal(await page.isDisabled(save), true);
  assert.equal(await page.getAttribute(save, "title"), "Fix the problems first");
  assert.equal(await page.textContent(".panel:has(h2:text-is('broken_mod')) .say"), "1 problem to fix");
});

test("a backup is made and restored, and the profile switched", async () => {
  await goTo("Game");
  await page.waitForSelector(".panel h2:text-is('Backups')");
  await page.waitForSelector(".panel p.dim:text-is('No backups yet.')");
  await page.click("button:text-is('Back up now')");
  await page.waitForSelector(".toast:text-is('Backup saved')");
  await page.waitForSelector(".panel:has(h2:text-is('Backups')) button:text-is('Restore')");
  fs.writeFileSync(path.join(fixture.profile, "saves", "slot1.sav"), "changed");
  await page.click(".panel:has(h2:text-is('Backups')) button:text-is('Restore')");
  await page.click("#dlg button.primary");
  await page.waitForSelector(".toast:text-is('Backup restored')");
  assert.equal(fs.readFileSync(path.join(fixture.profile, "saves", "slot1.sav"), "utf8"), "my save");
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".panel span.dim")].some((e) => e.textContent.includes("made before a restore")));
  assert.match(await page.textContent("p.version"), /^Kestrava Companion 0\.1\.1$/);

  const older = path.join(fixture.appdata, "Loam Vale", "1000");
  await page.selectOption("select", older);
  await page.waitForFunction((p) => [...document.querySelectorAll(".kv .sel")].some((e) => e.textContent === p), older);
  const config = JSON.parse(fs.readFileSync(path.join(fixture.data, "config.json"), "utf8"));
  assert.equal(config.profile_dir, older);
});
