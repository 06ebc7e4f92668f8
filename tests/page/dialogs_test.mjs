// Every dialog of the page, driven by the keyboard in headless Chromium
// against the real back end: each is named by its heading (and described by
// its question), and each gives the focus back to the control that opened it,
// or to that control's row or the page's heading when a redraw has removed
// it, with every command of the flow answering late.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeFixture, startBackend, openPage, closeAll, SCRIPTING, QUIET } from "./harness.mjs";

let fixture, backend, browser, page;

before(async () => {
  fixture = makeFixture({
    mods: [
      { folder: "bigrig", toml: 'name = "Big Rig 2"\n' },
      { folder: "grader", toml: 'name = "Grader"\n' },
    ],
  });
  backend = await startBackend(fixture);
  assert.deepEqual(await backend.invoke("sets_save", { name: "Road" }), { ok: null });
  assert.deepEqual(await backend.invoke("sets_save", { name: "Quarry" }), { ok: null });
  browser = await openPage(backend);
  page = browser.page;
  await page.waitForSelector("article.mod");
  await page.evaluate(SCRIPTING);
});

after(() => closeAll({ browser, backend, fixture }));

async function script(name, how) {
  await page.evaluate(([n, h]) => { if (h) window.__script[n] = h; else delete window.__script[n]; }, [name, how]);
}

// Waits for the held call of name and answers it (a value, or {error}).
async function release(name, answer) {
  await page.waitForFunction((n) => window.__held.some((c) => c.name === n), name);
  await page.evaluate(([n, a]) => {
    const at = window.__held.findIndex((c) => c.name === n);
    const [call] = window.__held.splice(at, 1);
    if (a && a.error) call.reject(a.error);
    else call.resolve(a);
  }, [name, answer]);
}

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#main h1:text-is("${title}")`);
}

// The open dialog's accessible name and description, from what its
// aria-labelledby and aria-describedby point at.
async function named() {
  await page.waitForSelector("#dlg[open]");
  return page.evaluate(() => {
    const dlg = document.querySelector("#dlg");
    const text = (attr) => {
      const id = dlg.getAttribute(attr);
      return id ? (document.getElementById(id) || {}).textContent ?? "(missing)" : null;
    };
    return [text("aria-labelledby"), text("aria-describedby")];
  });
}

// Where the focus is: the element's own text (a heading's or a button's),
// the row it stands in, and whether it is the document's body.
function focusIs() {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const row = el.closest("[data-row]");
    return [el.tagName.toLowerCase(), el.matches("[data-row]") ? "" : el.textContent, row ? row.dataset.row : null];
  });
}

// Once the page has done all it does after the answers (a redraw that
// comes later may take the focus away again), the focus is at want.
async function focusSettlesAt(want) {
  const deadline = Date.now() + 5000;
  let got;
  while (Date.now() < deadline) {
    if (await page.evaluate(QUIET)) {
      got = await focusIs();
      if (JSON.stringify(got) === JSON.stringify(want)) return;
    }
    await page.waitForTimeout(50);
  }
  assert.deepEqual(got ?? (await focusIs()), want);
}

// Opens an ask dialog from the focused opener with Enter, checks its name and
// question, and confirms it from the keyboard (Cancel has the focus).
async function confirmAsk(opener, title, question) {
  await page.focus(opener);
  await page.keyboard.press("Enter");
  assert.deepEqual(await named(), [title, question]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Cancel");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.querySelector("#dlg").open);
}

const ROAD = "[data-row='set:Road']";
const QUARRY = "[data-row='set:Quarry']";

const CASES = [
  {
    what: "the share code, whose command answers before the dialog opens",
    page: "Collections",
    async run() {
      await script("sets_code", { hold: true });
      await page.waitForSelector(ROAD + " button:text-is('Share')");
      await page.focus(ROAD + " button:text-is('Share')");
      await page.keyboard.press("Enter");
      // While the code is made the button is disabled and the focus falls.
      await page.waitForFunction(() => document.activeElement.disabled || document.activeElement === document.body);
      await page.waitForTimeout(100);
      await release("sets_code", "KESTRAVA1-late");
      assert.deepEqual(await named(),
        ["Share Road", "Send this code to a friend. It lists your mods but does not include their files."]);
      await page.keyboard.press("Escape");
    },
    back: ["button", "Share", "set:Road"],
  },
  {
    what: "the import dialog, refused late and then cancelled",
    page: "Collections",
    async run() {
      await script("sets_import", { hold: true });
      await page.focus("#main .head button:text-is('Add a share code')");
      await page.keyboard.press("Enter");
      assert.deepEqual(await named(), ["Add a share code", null]);
      await page.fill("#dlg textarea", "KESTRAVA1-nope");
      await page.focus("#dlg button:text-is('Add collection')");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(100);
      await release("sets_import", { error: "That is not a share code." });
      // The place inside the dialog is kept as well.
      await focusSettlesAt(["button", "Add collection", null]);
      await page.keyboard.press("Escape");
    },
    back: ["button", "Add a share code", null],
  },
  {
    what: "updating a collection, whose list is drawn anew",
    page: "Collections",
    async run() {
      await script("sets_save", { hold: true });
      await confirmAsk(ROAD + " button:text-is('Update')", "Update Road?", "It will hold the mods that are on right now.");
      await release("sets_save", null);
    },
    back: ["button", "Update", "set:Road"],
  },
  {
    what: "deleting a collection: its row is gone, so the page's heading",
    page: "Collections",
    async run() {
      await script("sets_delete", { hold: true });
      await confirmAsk(QUARRY + " button:text-is('Delete')", "Delete Quarry?", "Your mods stay where they are.");
      assert.deepEqual(await backend.invoke("sets_delete", { name: "Quarry" }), { ok: null });
      await release("sets_delete", null);
      await page.waitForSelector(QUARRY, { state: "detached" });
    },
    back: ["h1", "Collections", null],
  },
  {
    what: "removing a mod: its row is gone, so the page's heading",
    page: "My mods",
    async run() {
      await script("uninstall", { hold: true });
      await page.click("#d-local\\:grader");
      await confirmAsk("[data-row='mod:local:grader'] button:text-is('Remove')", "Remove Grader?",
        "It moves to Kestrava's Removed folder, so you can get it back from the Game page.");
      assert.match((await backend.invoke("uninstall", { key: "local:grader" })).ok, /removed/);
      await release("uninstall", null);
      await page.waitForSelector("[data-row='mod:local:grader']", { state: "detached" });
    },
    back: ["h1", "My mods", null],
  },
  {
    what: "the add flow: looking inside and adding, both late",
    page: "My mods",
    async run() {
      await script("pick", { ok: "/d/pack.zip" });
      await script("inspect", { hold: true });
      await script("install_opened", { hold: true });
      await page.focus("#main .head button:text-is('Add a mod')");
      await page.keyboard.press("Enter");
      assert.deepEqual(await named(), ["Looking inside...", null]);
      await release("inspect", { file: "pack.zip", notes: [], found: [
        { part: "machine", name: "Heavy", version: "", author: "", replaces: "", report: { issues: [], bytes: 10, has_code: false } },
      ] });
      await page.waitForSelector("#dlg h2:text-is('Add from pack.zip')");
      assert.deepEqual(await named(), ["Add from pack.zip", null]);
      await page.focus("#dlg button:text-is('Add to game')");
      await page.keyboard.press("Enter");
      await page.waitForTimeout(100);
      await release("install_opened", ["Heavy"]);
      await page.waitForFunction(() => !document.querySelector("#dlg").open);
    },
    back: ["button", "Add a mod", null],
  },
  {
    what: "installing the loader: the opener keeps its label",
    page: "Game",
    async run() {
      await script("loader_install", { hold: true });
      await confirmAsk("[data-row='loader'] button:text-is('Install Mod Loader')", "Install the Mod Loader?",
        "Kestrava downloads version.dll from the maker's GitHub page and puts it beside the game. It is unofficial " +
        "code that runs inside Loam Vale. Windows may warn about it because it is not signed.");
      await release("loader_install", "2.0.0");
    },
    back: ["button", "Install Mod Loader", "loader"],
  },
  {
    what: "removing the loader: the button is gone, so its row",
    page: "Game",
    async run() {
      await script("status", { patch: { loader: "2.0.0" } });
      await page.evaluate(() => refresh());
      await script("loader_remove", { hold: true });
      await confirmAsk("[data-row='loader'] button:text-is('Remove')", "Remove the Mod Loader?",
        "Mods that need it stop working until you install it again.");
      await script("status", null);
      await release("loader_remove", null);
    },
    back: ["div", "", "loader"],
  },
  {
    what: "restoring a backup, whose list is drawn anew",
    page: "Game",
    async run() {
      const names = ["20250304-0905-12-345-manual.zip", "old.zip"];
      await script("backups", { ok: names.map((name) => ({ file: "/b/" + name, name, bytes: 2048 })) });
      await page.evaluate(() => draw());
      await script("backup_restore", { hold: true });
      await confirmAsk("[data-row='backup:old.zip'] button:text-is('Restore')", "Put this backup back?",
        "Your saves, maps and settings return to how they were. Kestrava backs up what you have now first.");
      await release("backup_restore", null);
    },
    back: ["button", "Restore", "backup:old.zip"],
  },
];

for (const c of CASES) {
  test(`dialog: ${c.what}`, async () => {
    try {
      await goTo(c.page);
      await c.run();
      await focusSettlesAt(c.back);
      // The place holds: the next Tab goes on from there, not from the sidebar.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => !!document.activeElement.closest("#main")), true);
    } finally {
      // A failed case leaves nothing open for the next one.
      await page.evaluate(() => {
        window.__script = {};
        window.__held = [];
        if (document.querySelector("#dlg").open) document.querySelector("#dlg").close();
      });
    }
  });
}
