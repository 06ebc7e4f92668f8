// The page for keyboard users and in small windows, in headless Chromium
// against the real back end: the switch keeps its focus across the redraw,
// a desktop that cannot open anything shows the error notice, and dialogs
// keep their action row in view at the start size and the minimum size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { makeFixture, startBackend, openPage, write, closeAll } from "./harness.mjs";

const MODS = [
  { folder: "bigrig", toml: 'name = "Big Rig 2"\nauthor = "Ann"\n' },
  { folder: "smith", toml: 'name = "Smith"\n' },
];
const SIZES = [[1180, 780], [860, 560]];

let fixture, backend, browser, page, openerLog;

// Openers that find no way to open anything: xdg-open exits 3 ("no method
// available"), then GIO's opener fails as well.
function failingOpeners(root) {
  const bin = path.join(root, "fakebin");
  openerLog = path.join(root, "openers.txt");
  for (const [name, status] of [["xdg-open", 3], ["gio", 4]]) {
    write(path.join(bin, name), `#!/bin/sh\necho ${name} "$@" >> '${openerLog}'\nexit ${status}\n`);
    fs.chmodSync(path.join(bin, name), 0o755);
  }
  return bin;
}

before(async () => {
  fixture = makeFixture({ mods: MODS });
  const bin = failingOpeners(fixture.root);
  backend = await startBackend(fixture, { env: { PATH: bin + path.delimiter + process.env.PATH } });
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
});

after(() => closeAll({ browser, backend, fixture }));

// Whether the element is inside the viewport, inside its dialog's visible
// box, and not covered there (what a person sees without scrolling).
function inView(selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const d = document.getElementById("dlg").getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.top >= d.top && r.bottom <= d.bottom &&
      !!hit && (hit === el || el.contains(hit));
  });
}

test("Space on a switch keeps the focus on that switch after the redraw", async () => {
  await page.focus("#q");
  // Keyboard only: tab to the first switch, then Space.
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement.id === "s-local:bigrig")) break;
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), "s-local:bigrig");
  await page.keyboard.press("Space");
  await page.waitForSelector("article.mod.off h3[title='Big Rig 2']");
  await page.waitForFunction(() => !document.getElementById("s-local:bigrig").disabled);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "s-local:bigrig");
  assert.ok(fs.existsSync(path.join(fixture.profile, "kestrava-off", "bigrig", "mod.toml")));
  // And once more, from the redrawn switch.
  await page.keyboard.press("Space");
  await page.waitForSelector("article.mod:not(.off) h3[title='Big Rig 2']");
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === "s-local:bigrig" &&
    !document.activeElement.disabled);
});

// Only a switch that had the focus takes it back after the redraw: one
// flipped while the focus is elsewhere (a click by script, a screen reader)
// leaves the focus where it was.
test("a switch flipped while the focus is elsewhere leaves the focus there", async () => {
  const focusAt = () => page.evaluate(() => document.activeElement === document.body ? "body" : document.activeElement.id);
  for (const [where, off] of [["body", true], ["q", false], ["body", false], ["q", true]]) {
    if (where === "body") await page.evaluate(() => document.activeElement.blur());
    else await page.focus("#" + where);
    assert.equal(await focusAt(), where);
    await page.evaluate(() => document.getElementById("s-local:bigrig").click());
    await page.waitForSelector(`article.mod${off ? ".off" : ":not(.off)"} h3[title='Big Rig 2']`);
    await page.waitForFunction(() => !document.getElementById("s-local:bigrig").disabled);
    assert.equal(await focusAt(), where, `flipped ${off ? "off" : "on"} with the focus on ${where}`);
  }
  assert.ok(fs.existsSync(path.join(fixture.profile, "mods", "bigrig", "mod.toml")));
});

test("an opener that fails shows the error notice, never a success", async () => {
  await page.click("#d-local\\:smith");
  await page.click("article.mod:has(h3[title='Smith']) button:text-is('Open folder')");
  await page.waitForSelector(".toast.bad:text-is('gio ended with status 4')");
  const tried = fs.readFileSync(openerLog, "utf8").trim().split("\n");
  assert.deepEqual(tried.map((line) => line.split(" ")[0]), ["xdg-open", "gio"]);
  assert.equal(tried[0], "xdg-open " + path.join(fixture.profile, "mods", "smith"));

  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));
  await page.click("#play");
  await page.waitForSelector(".toast.bad:text-is('gio ended with status 4')");
  assert.equal(await page.$$eval(".toast:not(.bad)", (els) => els.length), 0, "no \"Starting Loam Vale\"");
  assert.match(fs.readFileSync(openerLog, "utf8"), /xdg-open steam:\/\/rungameid\/\d+/);
});

test("the add dialog with six found mods keeps its action row in view; the list scrolls", async () => {
  const src = path.join(fixture.root, "six");
  const names = [];
  for (let i = 1; i <= 6; i++) {
    names.push(`Mod ${i}`);
    write(path.join(src, `mod${i}`, "mod.toml"), `name = "Mod ${i}"\nauthor = "Someone"\nversion = "1.${i}"\n`);
    // A program file gives each row its warning line, as real downloads often have.
    write(path.join(src, `mod${i}`, "tool.exe"), "MZ");
  }
  const zip = path.join(fixture.root, "six.zip");
  execFileSync("bsdtar", ["-a", "-cf", zip, "-C", src, ...names.map((_, i) => `mod${i + 1}`)]);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.evaluate((p) => window.__emit("drop", { paths: [p], position: { x: 1, y: 1 } }), zip);
    await page.waitForFunction(() => document.querySelectorAll("#dlg .pickrow").length === 6);
    for (const label of ["Cancel", "Add to game"]) {
      assert.ok(await inView(`#dlg button:text-is('${label}')`), `${label} in view at ${width}x${height}`);
    }
    assert.ok(await inView("#dlg h2"), `heading in view at ${width}x${height}`);
    const list = await page.$eval("#dlg .picklist", (el) => [el.scrollHeight, el.clientHeight]);
    assert.ok(list[0] > list[1], `the list scrolls inside the dialog at ${width}x${height}`);
    // The last found mod is reached by scrolling the list, the row staying put.
    await page.$eval("#dlg .picklist", (el) => { el.scrollTop = el.scrollHeight; });
    assert.ok(await inView("#dlg #f5"), "the last mod can be reached");
    assert.ok(await inView("#dlg button:text-is('Add to game')"));
    await page.screenshot({ path: path.join(process.env.KESTRAVA_BUILD_DIR || fixture.root, `chromium-add-${width}x${height}.png`) });
    await page.click("#dlg button:text-is('Cancel')");
    await page.waitForFunction(() => !document.getElementById("dlg").open);
  }
  await page.setViewportSize({ width: 1180, height: 780 });
});

test("the other dialogs keep their action rows in view at the minimum size", async () => {
  await page.setViewportSize({ width: 860, height: 560 });
  await page.click("article.mod:has(h3[title='Smith']) button.danger");
  await page.waitForSelector("#dlg[open]");
  assert.ok(await inView("#dlg button.primary"), "remove");
  await page.click("#dlg button:text-is('Cancel')");

  assert.equal((await backend.invoke("sets_save", { name: "Road" })).ok !== undefined, true);
  await page.click("#nav button:has-text('Collections')");
  await page.click(".panel:has(h2:text-is('Road')) button:text-is('Share')");
  await page.waitForSelector("#dlg textarea");
  assert.ok(await inView("#dlg button:text-is('Copy code')"), "share code");
  await page.click("#dlg button:text-is('Close')");
  await page.click("button:text-is('Add a share code')");
  assert.ok(await inView("#dlg button:text-is('Add collection')"), "import");
  await page.click("#dlg button:text-is('Cancel')");
  await page.click(".panel:has(h2:text-is('Road')) button:text-is('Delete')");
  assert.ok(await inView("#dlg button.primary"), "delete");
  await page.click("#dlg button:text-is('Cancel')");
  await page.setViewportSize({ width: 1180, height: 780 });
});
