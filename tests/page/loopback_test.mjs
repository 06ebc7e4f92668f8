// Get mods and the Mod Loader on the Game page, in headless Chromium against
// the real back end built to ask loopback servers: the Steam child process
// loads the Steamworks test double from the fixture game, item details come
// from a loopback Steam Web API and the loader's release from a loopback
// GitHub (tests/e2e/loopback_https.py on the ports the build fixed).
// ctest-resource-lock: loopback_github
// ctest-resource-lock: loopback_steam_api
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import {
  makeFixture, startBackend, openPage, write, loopbackEndpoints, startLoopbackHttps, useFakeSteam, closeAll
} from "./harness.mjs";

const APP_ID = 3712480;
const REPO_PATH = "quillmoss/LoamValeModLoader";

let fixture, backend, browser, page, steam, steamApi, github, served;

function details(id, extra = {}) {
  return {
    publishedfileid: String(id), result: 1, consumer_app_id: APP_ID, title: `Item ${id}`, description: "d",
    preview_url: "", file_size: "2048", time_updated: 1700000000, subscriptions: 1234, tags: [], ...extra,
  };
}

before(async () => {
  fixture = makeFixture({ mods: [{ folder: "bigrig", toml: 'name = "Big Rig 2"\n' }] });
  const endpoints = loopbackEndpoints();
  served = path.join(fixture.root, "served");
  fs.mkdirSync(served, { recursive: true });
  fs.copyFileSync(path.join(process.env.KESTRAVA_SOURCE_DIR, "icons", "128x128.png"), path.join(served, "shot.png"));
  const shot = `https://127.0.0.1:${endpoints.steam_api_port}/shot.png`;
  write(path.join(fixture.root, "details.json"), JSON.stringify({
    items: {
      111: details(111, { title: "Blue Dozer", preview_url: shot }),
      222: details(222, { title: "<img src=x onerror=alert(1)> Grader", file_size: "5242880" }),
      4242: details(4242, { title: "Linked Loader" }),
    },
  }));
  steamApi = await startLoopbackHttps({ port: endpoints.steam_api_port, details: path.join(fixture.root, "details.json"), root: served });
  github = await startLoopbackHttps({ port: endpoints.github_port, root: served });
  steam = useFakeSteam(fixture, { ids: [111, 222], total: 87, item_states: [32, 4] });
  backend = await startBackend(fixture, { loopback: true });
  browser = await openPage(backend, { trustLoopback: true });
  page = browser.page;
  await page.waitForSelector("article.mod");
});

after(() => closeAll({ browser, backend, fixture, servers: [steamApi, github] }));

async function goTo(title) {
  await page.click(`#nav button:has-text("${title}")`);
  await page.waitForSelector(`#main h1:text-is("${title}")`);
}

const cards = () => page.$$eval("article.card h3", (els) => els.map((e) => e.textContent));

// Waits for the Workshop page to settle and answers the one query it made.
async function settledQuery() {
  await page.waitForSelector("article.card");
  const queries = steam.take("CreateQueryAllUGCRequestPage");
  assert.equal(queries.length, 1, "one Workshop query per request");
  return queries[0];
}

test("Get mods browses with each sort, pages, searches, looks up a link and subscribes", async () => {
  await goTo("Get mods");
  let query = await settledQuery();
  assert.deepEqual([query.query_type, query.page, query.creator, query.consumer], [12, 1, APP_ID, APP_ID]);
  assert.deepEqual(await cards(), ["Blue Dozer", "<img src=x onerror=alert(1)> Grader"]);
  assert.equal(await page.$$eval("article.card h3 img", (els) => els.length), 0, "titles are text, never markup");
  assert.equal(await page.textContent("article.card:has(h3[title='Blue Dozer']) p.dim"), "1,234 subscribers, 2 KB");
  assert.match(await page.textContent("article.card:nth-child(2) p.dim"), /, 5\.0 MB$/);
  await page.waitForFunction(() => {
    const img = document.querySelector("article.card img.shot");
    return img && img.complete && img.naturalWidth === 128;
  });
  assert.equal(await page.getAttribute(".seg button:text-is('Popular')", "aria-pressed"), "true");

  // Each sort asks Steam for its own query kind, from page 1.
  const sorts = [["Trending", 3], ["New", 1], ["Updated", 19], ["Popular", 12]];
  for (const [label, kind] of sorts) {
    await page.click(`.seg button:text-is("${label}")`);
    query = await settledQuery();
    assert.deepEqual([label, query.query_type, query.page], [label, kind, 1]);
    assert.equal(await page.getAttribute(`.seg button:text-is("${label}")`, "aria-pressed"), "true");
  }
  const trend = steam.take("SetRankedByTrendDays");
  assert.deepEqual(trend, [], "the log was taken with each query");

  // 87 items make two pages of 50.
  assert.equal(await page.textContent(".pager span.dim"), "Page 1 of 2");
  assert.equal(await page.isDisabled(".pager button:text-is('Previous')"), true);
  await page.click(".pager button:text-is('Next')");
  query = await settledQuery();
  assert.equal(query.page, 2);
  assert.equal(await page.textContent(".pager span.dim"), "Page 2 of 2");
  assert.equal(await page.isDisabled(".pager button:text-is('Next')"), true);
  await page.click(".pager button:text-is('Previous')");
  assert.equal((await settledQuery()).page, 1);

  // A search is sent trimmed, from page 1, and no sort shows pressed.
  await page.fill("#gq", "  blue dozer ");
  await page.click("form.tools button[type=submit]");
  await page.waitForSelector("article.card");
  const log = steam.take();
  assert.deepEqual(log.filter((e) => e.fn === "SetSearchText").map((e) => e.text), ["blue dozer"]);
  assert.deepEqual(log.filter((e) => e.fn === "CreateQueryAllUGCRequestPage").map((e) => [e.query_type, e.page]), [[11, 1]]);
  assert.equal(await page.$$eval(".seg button[aria-pressed=true]", (els) => els.length), 0);

  // Seven digits are a search; eight or more are an item number to look up.
  await page.fill("#gq", "1234567");
  await page.click("form.tools button[type=submit]");
  await page.waitForSelector("article.card");
  assert.deepEqual(steam.take("SetSearchText").map((e) => e.text), ["1234567"]);
  await page.fill("#gq", "12345678");
  await page.click("form.tools button[type=submit]");
  await page.waitForSelector(".toast.bad");
  assert.deepEqual(steam.take("CreateQueryAllUGCRequestPage"), [], "an item number is not searched for");
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));

  // 50 items fit one page; 51 make two.
  for (const [total, pager] of [[50, null], [51, "Page 1 of 2"]]) {
    steam.script({ ids: [111, 222], total, item_states: [32, 4] });
    await page.click(`.seg button:text-is("Popular")`);
    await settledQuery();
    const shown = await page.$$eval(".pager span.dim", (els) => els.map((e) => e.textContent));
    assert.deepEqual(shown, pager ? [pager] : [], `total ${total}`);
  }

  // A link of another community host than this build's is only search words.
  await page.fill("#gq", "https://steamcommunity.com/sharedfiles/filedetails/?id=4242");
  await page.click("form.tools button[type=submit]");
  await page.waitForSelector("article.card");
  assert.deepEqual(steam.take("SetSearchText").map((e) => e.text), ["https://steamcommunity.com/sharedfiles/filedetails/?id=4242"]);

  // A pasted link of the build's community host is looked up: exactly that
  // item shows, and Steam's search is not asked.
  const link = `https://${loopbackEndpoints().community_host}/sharedfiles/filedetails/?id=4242&searchtext=`;
  await page.fill("#gq", link);
  await page.click("form.tools button[type=submit]");
  await page.waitForFunction(() => document.querySelectorAll("article.card").length === 1);
  assert.deepEqual(await cards(), ["Linked Loader"]);
  assert.equal(await page.inputValue("#gq"), link, "the link stays in the field");
  assert.equal(await page.$$eval(".pager", (els) => els.length), 0);
  assert.deepEqual(steam.take("CreateQueryAllUGCRequestPage"), []);

  // A link that names no item shows the back end's text and leaves the view.
  await page.fill("#gq", "steam://x/");
  await page.click("form.tools button[type=submit]");
  await page.waitForSelector(".toast.bad");
  assert.match(await page.textContent(".toast.bad"), /^There is no item number in that link\./);
  assert.deepEqual(await cards(), ["Linked Loader"]);

  // Subscribing waits for Steam's download, then the card shows it as had.
  await page.click("article.card button[aria-label='Get Linked Loader']");
  await page.waitForSelector(".toast:text-is('Linked Loader is ready')");
  await page.waitForSelector("article.card button:text-is('Subscribed'):disabled");
  assert.deepEqual(steam.take("SubscribeItem").map((e) => e.item), [4242]);
});

async function until(predicate, what) {
  for (let i = 0; i < 600; i++) {
    if (predicate()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("timed out waiting for " + what);
}

test("only the newest Workshop request changes the view", async () => {
  await page.click(`.seg button:text-is("Popular")`);
  await settledQuery();
  steam.take();
  // Counts the "browse" answers the page has been handed (each one handed on
  // before the page's own code goes on), so the test can wait for the late one.
  await page.evaluate(() => {
    const real = window.__KESTRAVA__.invoke;
    window.__browsed = 0;
    window.__KESTRAVA__.invoke = (name, args) => {
      const answer = real(name, args);
      if (name !== "browse") return answer;
      const counted = () => { window.__browsed++; };
      answer.then(counted, counted);
      return answer;
    };
  });
  // The first request's Steam answers late; the second's at once.
  steam.script({ ids: [111], total: 1, call_polls: 40 });
  await page.click(`.seg button:text-is("New")`);
  await until(() => steam.peek("CreateQueryAllUGCRequestPage").length === 1, "the slow request to start");
  steam.script({ ids: [222], total: 1 });
  await page.click(`.seg button:text-is("Updated")`);
  await page.waitForSelector("article.card");
  assert.deepEqual(await cards(), ["<img src=x onerror=alert(1)> Grader"]);
  await page.waitForFunction(() => window.__browsed === 2);
  assert.deepEqual(await cards(), ["<img src=x onerror=alert(1)> Grader"], "the late answer is dropped");
  assert.equal(await page.getAttribute(`.seg button:text-is("Updated")`, "aria-pressed"), "true");
  steam.take();
  steam.script({ ids: [111, 222], total: 87, item_states: [32, 4] });
});

function loaderZip(dll) {
  const dir = path.join(fixture.root, "loader-src");
  write(path.join(dir, "LoamValeModLoader", "VERSION.DLL"), dll);
  write(path.join(dir, "LoamValeModLoader", "readme.txt"), "hello");
  const zip = path.join(fixture.root, "loader.zip");
  fs.rmSync(zip, { force: true });
  execFileSync("bsdtar", ["-a", "-cf", zip, "-C", dir, "LoamValeModLoader"]);
  return fs.readFileSync(zip);
}

test("the Game page checks for the loader and installs it from its release", async () => {
  const endpoints = loopbackEndpoints();
  const download = loaderZip("MZ new loader");
  const digest = crypto.createHash("sha256").update(download).digest("hex");
  const name = "LoamValeModLoader_2.1.0.zip";
  const url = `https://127.0.0.1:${endpoints.github_port}/${REPO_PATH}/releases/download/v2.1.0/${name}`;
  write(path.join(served, REPO_PATH, "releases", "download", "v2.1.0", name), download);
  write(path.join(served, "repos", REPO_PATH, "releases", "latest"), JSON.stringify({
    tag_name: "v2.1.0",
    assets: [{ name, browser_download_url: url, size: download.length, digest: "sha256:" + digest }],
  }));

  await goTo("Game");
  const panel = ".panel:has(h2:text-is('Mod Loader'))";
  const stateLine = `${panel} > p:not(.dim)`;
  const lineIs = (text) => page.waitForFunction((want) => [...document.querySelectorAll(".panel")]
    .find((p) => p.querySelector("h2")?.textContent === "Mod Loader")?.querySelector(":scope > p:not(.dim)")?.textContent === want,
  text);
  await lineIs("Not installed");
  await page.click(`${panel} button:text-is('Check for update')`);
  await lineIs("Not installed, latest is 2.1.0");

  await page.click(`${panel} button:text-is('Install Mod Loader')`);
  await page.waitForSelector("#dlg[open] h2:text-is('Install the Mod Loader?')");
  await page.click("#dlg button.primary");
  await page.waitForSelector(".toast:text-is('Mod Loader 2.1.0 installed')");
  assert.equal(fs.readFileSync(path.join(fixture.game, "version.dll"), "utf8"), "MZ new loader");
  await page.waitForSelector(`${panel} button:text-is('Update')`);
  assert.doesNotMatch(await page.textContent(stateLine), /^Not installed/);
});
