// The page against the WCAG 2.1 A and AA rules of a standard accessibility
// engine (axe-core, from npm), in headless Chromium against the real back
// end: every page, and every kind of dialog open above them. (The engine
// asks a name only of explicit dialog roles; tests/page/dialogs_test.mjs
// checks the names of the page's native dialog.)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { makeFixture, startBackend, openPage, closeAll, SCRIPTING } from "./harness.mjs";

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const WCAG = { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } };

let fixture, backend, browser, page;

before(async () => {
  fixture = makeFixture({ mods: [{ folder: "bigrig", toml: 'name = "Big Rig 2"\n' }] });
  backend = await startBackend(fixture);
  assert.deepEqual(await backend.invoke("sets_save", { name: "Road" }), { ok: null });
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
  await page.evaluate(SCRIPTING);
  // Evaluated through the driver, so the page's policy does not stand in its way.
  await page.evaluate(AXE);
});

after(() => closeAll({ browser, backend, fixture }));

// The violations in the page as it stands: "rule: target" for each node.
async function violations() {
  return page.evaluate(async (rules) => {
    const result = await window.axe.run(document, rules);
    return result.violations.flatMap((v) => v.nodes.map((n) => v.id + ": " + n.target.join(" ")));
  }, WCAG);
}

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#main h1:text-is("${title}")`);
}

async function script(name, how) {
  await page.evaluate(([n, h]) => { if (h) window.__script[n] = h; else delete window.__script[n]; }, [name, how]);
}

const STATES = [
  ["My mods with a row's details open", async () => {
    await goTo("My mods");
    await page.click("#d-local\\:bigrig");
  }],
  ["the remove question", async () => {
    await page.click("article.mod button.danger");
  }],
  ["the add dialog", async () => {
    await script("inspect", { ok: { file: "pack.zip", notes: ["A note."], found: [
      { part: "loader", name: "Heavy", version: "1", author: "Ann", replaces: "0.9",
        report: { issues: [{ level: "error", file: "mod.toml", text: "Bad" }], bytes: 10, has_code: true } },
    ] } });
    await page.evaluate(() => window.__emit("drop", { paths: ["/d/pack.zip"] }));
    await page.waitForSelector("#dlg .pickrow");
  }],
  ["Get mods with the Workshop's error", async () => {
    await script("browse", { error: "Steam is not running." });
    await goTo("Get mods");
    await page.waitForSelector("#main .empty h2");
  }],
  ["Get mods with cards", async () => {
    await script("browse", { ok: { total: 60, items: [
      { id: "11", title: "Blue Dozer", preview: "", bytes: 2048, subscribers: 3 },
    ] } });
    await page.click("#main button:text-is('Try again')");
    await page.waitForSelector("article.card");
  }],
  ["Collections with a set", async () => {
    await goTo("Collections");
    await page.waitForSelector("#main .panel h2:text-is('Road')");
  }],
  ["the share dialog", async () => {
    await page.click("#main .panel:has(h2:text-is('Road')) button:text-is('Share')");
    await page.waitForSelector("#dlg textarea");
  }],
  ["the import dialog", async () => {
    await page.click("#main .head button:text-is('Add a share code')");
    await page.waitForSelector("#dlg textarea[placeholder]");
  }],
  ["Check a mod with a result", async () => {
    await script("check_mod", { ok: { notes: ["A note."], found: [
      { part: "machine", name: "Broken", report: { issues: [{ level: "error", file: "a.toml", text: "Bad" }], files: 1, bytes: 10 } },
    ] } });
    await goTo("Check a mod");
    await page.evaluate(() => runCheck("/d/x"));
    await page.waitForSelector(".panel h2:text-is('Broken')");
  }],
  ["the Game page", async () => {
    await goTo("Game");
    await page.waitForSelector("#main .panel h2:text-is('Backups')");
  }],
];

for (const [what, reach] of STATES) {
  test(`no WCAG 2.1 A or AA violation: ${what}`, async () => {
    try {
      await reach();
      assert.deepEqual(await violations(), []);
    } finally {
      // Each state is reached from a closed dialog but otherwise from the last.
      if (await page.evaluate(() => document.querySelector("#dlg").open)) await page.keyboard.press("Escape");
    }
  });
}
