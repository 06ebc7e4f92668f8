// The page's frame in headless Chromium against the real back end: without
// a game, choosing the game folder, the refresh on window focus, drops on the
// Check a mod page and the shared text helpers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeFixture, startBackend, openPage, write, closeAll } from "./harness.mjs";

let fixture, backend, browser, page;

before(async () => {
  fixture = makeFixture({
    noGame: true,
    mods: [
      { folder: "a", toml: "id = [\n" },
      { folder: "b", toml: "id = [\n" },
      { folder: "c", toml: "id = [\n" },
    ],
  });
  backend = await startBackend(fixture);
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("#main .empty h2");
});

after(() => closeAll({ browser, backend, fixture }));

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#nav button[aria-current=page]:has-text("${title}")`);
}

const calls = (name) => page.evaluate((n) => window.__calls[n] || 0, name);

test("without a game only the no-game box shows, but Check a mod works", async () => {
  assert.equal(await page.textContent("#build"), "Game not found");
  assert.equal(await page.isDisabled("#play"), true);
  assert.equal(await page.$$eval("#nav .count", (els) => els.length), 0, "no badge at 0");
  for (const title of ["My mods", "Get mods", "Collections"]) {
    await goTo(title);
    const shown = await page.$$eval("#main > *", (els) => els.map((e) => e.className));
    assert.deepEqual(shown, ["empty"], title);
    assert.equal(await page.textContent("#main .empty h2"), "Loam Vale was not found");
  }
  await goTo("Check a mod");
  assert.equal(await page.textContent("#main h1"), "Check a mod");
  await goTo("Game");
  assert.equal(await page.textContent("#main h1"), "Game");
  assert.equal(await page.textContent("#main .empty h2"), "Loam Vale was not found");
});

test("choosing the game folder shows its mods; a cancelled choice changes nothing", async () => {
  await goTo("My mods");
  await backend.dialog(null);
  await page.click("#main .empty button.primary");
  await page.waitForFunction(async () => (await (await fetch("/dialog_log")).json()).length === 1);
  await page.waitForSelector("#main .empty button.primary:enabled");
  assert.equal(await page.textContent("#main .empty h2"), "Loam Vale was not found");
  await backend.dialog(fixture.game);
  await page.click("#main .empty button.primary");
  await page.waitForSelector("article.mod");
  assert.equal(await page.textContent("#nav .count"), "3");
  assert.equal(await page.getAttribute("#nav .count", "title"), "3 mods with problems");
  assert.equal(await page.textContent("#build"), "Not played yet");
});

test("the window's focus refreshes only after 3 seconds, and never under an open dialog", async () => {
  // The time since the last reload is set, not waited for: each case then
  // lies well clear of the bound however long the steps around it take.
  const focusAfter = (ms) => page.evaluate((since) => {
    lastFocus = Date.now() - since;
    const before = window.__calls.status || 0;
    window.dispatchEvent(new Event("focus"));
    return (window.__calls.status || 0) - before;
  }, ms);
  write(path.join(fixture.profile, "mods", "late", "mod.toml"), 'name = "Late Arrival"\n');
  assert.equal(await focusAfter(2950), 0, "within 3 seconds");
  const [first, second] = await page.evaluate(() => {
    lastFocus = Date.now() - 3050;
    const before = window.__calls.status || 0;
    window.dispatchEvent(new Event("focus"));
    const afterFirst = window.__calls.status || 0;
    // A second focus at once is within 3 seconds of that refresh.
    window.dispatchEvent(new Event("focus"));
    return [afterFirst - before, (window.__calls.status || 0) - afterFirst];
  });
  assert.deepEqual([first, second], [1, 0]);
  await page.waitForSelector("article.mod h3[title='Late Arrival']");

  // With a dialog open, even a late focus changes nothing.
  await page.click("article.mod:has(h3[title='Late Arrival']) button:text-is('Details')");
  await page.click("article.mod:has(h3[title='Late Arrival']) button.danger");
  await page.waitForSelector("#dlg[open]");
  assert.equal(await focusAfter(60000), 0);
  await page.click("#dlg button:text-is('Cancel')");
  assert.equal(await focusAfter(3050), 1);
});

test("a drop on Check a mod checks the first path; a drop of nothing only hides the overlay", async () => {
  const mod = path.join(fixture.root, "dropped");
  write(path.join(mod, "mod.toml"), 'name = "Dropped Tool"\n');
  await goTo("Check a mod");
  await page.evaluate(() => window.__emit("drag-enter", null));
  assert.equal(await page.textContent("#drop p"), "Drop to check this mod");
  assert.equal(await page.isVisible("#drop"), true);
  await page.evaluate(() => window.__emit("drop", {}));
  assert.equal(await page.isVisible("#drop"), false);
  assert.equal(await calls("check_mod"), 0);
  assert.equal(await calls("inspect"), 0);

  await page.evaluate((p) => window.__emit("drop", { paths: [p, "/elsewhere/second"] }), mod);
  await page.waitForSelector(".toast:text-is('One at a time. Using the first one.')");
  await page.waitForSelector(".panel h2:text-is('Dropped Tool')");
  assert.equal(await calls("check_mod"), 1);
  assert.equal(await page.$$eval(".toast.bad", (els) => els.length), 0);

  await goTo("My mods");
  await page.evaluate(() => window.__emit("drag-enter", null));
  assert.equal(await page.textContent("#drop p"), "Drop to add this mod");
  await page.evaluate(() => window.__emit("drag-leave", null));
  assert.equal(await page.isVisible("#drop"), false);
});

test("sizes, plurals and initials", async () => {
  const got = await page.evaluate(() => ({
    sizes: [0, 1048575, 1048576, 100000000, 100000001, 209715200].map(mb),
    plurals: [0, 1, 2].map((n) => plural(n, "mod")),
    initials: ["Big Rig 2", "!!!", "  tractor  x-ray  ", ""].map(initials),
  }));
  assert.deepEqual(got, {
    sizes: ["1 KB", "1024 KB", "1.0 MB", "95.4 MB", "95 MB", "200 MB"],
    plurals: ["0 mods", "1 mod", "2 mods"],
    initials: ["BR", "?", "TX", "?"],
  });
});

test("with reduced motion the switch moves without animation and the spinner turns slowly", async () => {
  await goTo("My mods");
  await page.waitForSelector("article.mod .sw");
  const motion = () => page.evaluate(() => {
    const spin = document.body.appendChild(document.createElement("div"));
    spin.className = "spin";
    const sw = document.querySelector("article.mod .sw");
    const facts = [getComputedStyle(sw).transitionDuration, getComputedStyle(sw, "::before").transitionDuration,
      getComputedStyle(spin).animationDuration];
    spin.remove();
    return facts;
  });
  const normal = await motion();
  assert.notEqual(normal[0], "0s");
  assert.equal(normal[2], "0.8s");
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.deepEqual(await motion(), ["0s", "0s", "2.5s"]);
  await page.emulateMedia({ reducedMotion: "no-preference" });
});

test("the Game page shows six backups, newest first, with local times; one profile has no choice", async () => {
  const backups = path.join(fixture.data, "backups");
  for (let day = 1; day <= 6; day++) write(path.join(backups, `2025030${day}-0905${day}0-123-manual.zip`), "PK");
  write(path.join(backups, "old.zip"), "PK");
  await goTo("Game");
  await page.waitForFunction(() => document.querySelectorAll(".panel:has(h2) .stack > *").length === 6);
  const lines = await page.$$eval(".panel .stack > *", (els) => els.map((e) => e.firstChild.firstChild.textContent));
  const expected = await page.evaluate(() => [6, 5, 4, 3, 2].map((day) =>
    new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(new Date(2025, 2, day, 9, 5))));
  assert.deepEqual(lines.map((l) => l.trim()), ["old.zip", ...expected]);
  assert.equal(await page.$$eval("#main select", (els) => els.length), 0, "no profile choice with one profile");
});
