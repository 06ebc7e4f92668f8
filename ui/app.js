// Kestrava Companion's page. One state object, a full redraw after every
// change, and the program's commands as the only way to the back end.
// Every text that comes from a mod, a download, a share code or the Workshop
// goes into the page as text, never as markup.
"use strict";
// Marks of the first list alone, for the window benchmark; they change nothing.
let firstList = true;
function mark(name) {
  if (firstList) performance.mark(name);
}
mark("script started");

// The window's script bridge: invoke(name, args) and listen(event, handler).
const T = window.__KESTRAVA__;
const EV_ENTER = "drag-enter";
const EV_LEAVE = "drag-leave";
const EV_DROP = "drop";
// The Steam community site's host, as the back end's link reader knows it.
const COMMUNITY = "@KESTRAVA_STEAM_COMMUNITY_HOST@";

const S = {
  page: "mods",
  st: null,
  shelf: null,
  q: "",
  filter: "all",
  open: new Set(),
  pics: new Map(),
  get: { sort: "popular", q: "", page: 1, items: null, total: 0, err: null, busy: false },
  busyItems: new Set(),
  check: null,
  loaderNew: null,
};
let turn = 0;

const FROM = { local: "Added by you", workshop: "Steam Workshop", loader: "Mod Loader mod" };
const PART = { machine: "Machine or attachment", loader: "Mod Loader mod", site: "Map" };

// ---- plumbing ----

function call(name, args) {
  return T.invoke(name, args || {});
}

function $(selector) {
  return document.querySelector(selector);
}

function h(tag, props, ...children) {
  const [name, ...classes] = tag.split(".");
  const el = document.createElement(name);
  if (classes.length) el.className = classes.join(" ");
  for (const [key, value] of Object.entries(props || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith("on")) el.addEventListener(key.slice(2), value);
    else if (key in el && typeof value !== "string") el[key] = value;
    else el.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat(9)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

function mb(bytes) {
  if (bytes >= 1048576) {
    const v = bytes / 1048576;
    return (bytes > 1e8 ? v.toFixed(0) : v.toFixed(1)) + " MB";
  }
  return Math.max(1, Math.round(bytes / 1024)) + " KB";
}

function plural(n, word) {
  return n + " " + word + (n === 1 ? "" : "s");
}

function toast(text, bad) {
  const el = h("div.toast" + (bad ? ".bad" : ""), null, String(text));
  $("#toasts").append(el);
  setTimeout(() => el.remove(), bad ? 9000 : 4000);
}

async function act(button, work, done) {
  // A disabled button drops the focus; it (or, when the work redrew it, its
  // twin of the same id) gets it back when the work ends, unless the user
  // has put the focus somewhere else meanwhile.
  const held = !!button && document.activeElement === button;
  if (button) button.disabled = true;
  acting++;
  try {
    const answer = await (typeof work === "function" ? work() : work);
    if (done) toast(typeof done === "function" ? done(answer) : done);
    return answer;
  } catch (error) {
    toast(String(error), true);
    return undefined;
  } finally {
    acting--;
    if (button) button.disabled = false;
    const again = held && (button.isConnected ? button : button.id && document.getElementById(button.id));
    if (again && focusLost()) again.focus();
    settle();
  }
}

// The dialog is named by its heading and, when given, described by text.
function dialog(body, text) {
  const dlg = $("#dlg");
  const title = body.querySelector("h2");
  if (title) title.id = "dlg-title";
  if (text) text.id = "dlg-text";
  dlg.replaceChildren(body);
  if (title) dlg.setAttribute("aria-labelledby", "dlg-title");
  else dlg.removeAttribute("aria-labelledby");
  if (text) dlg.setAttribute("aria-describedby", "dlg-text");
  else dlg.removeAttribute("aria-describedby");
  if (!dlg.open) {
    const now = document.activeElement;
    back = spot(now && now !== document.body && !dlg.contains(now) ? now : was);
    dlg.showModal();
  }
  return dlg;
}

// ---- the way back from the dialog ----
// A dialog gives the focus back to the control that opened it. That control
// may have lost the focus before the dialog opened (disabled while its
// command ran), and be disabled or replaced by a redraw after it closed, so
// it is remembered by where it stands: its id, or its row and its label.
// Whenever the focus has fallen to nothing, it goes back there (to the
// control, else to its row, else to the page's heading) until the user
// moves it on.
let was = null;
let back = null;
let acting = 0;

function spot(el) {
  if (!el || el === document.body || !el.isConnected) return null;
  const row = el.closest("[data-row]");
  return { el, id: el.id || null, row: row ? row.dataset.row : null, label: el.textContent, page: S.page };
}

function focusLost() {
  const now = document.activeElement;
  return !now || now === document.body || !!now.disabled;
}

function heading() {
  const title = $("#main h1") || $("#main h2");
  if (!title) return $("#main");
  title.tabIndex = -1;
  return title;
}

// The element to give the focus to, or null while the control waits for
// its command to end.
function findBack(place) {
  const dlg = $("#dlg");
  if (place.page !== S.page) return heading();
  const row = place.row ? [...document.querySelectorAll("[data-row]")].find((r) => r.dataset.row === place.row) : null;
  let el = place.el.isConnected ? place.el : null;
  if (!el && place.id) el = document.getElementById(place.id);
  if (!el && (row || !place.row)) {
    el = [...(row || document).querySelectorAll("button")].find((b) =>
      !dlg.contains(b) && b.textContent === place.label && (row || !b.closest("[data-row]"))) || null;
  }
  if (el) {
    if (!el.disabled) return el;
    if (acting) return null;
  }
  if (row) {
    row.tabIndex = -1;
    return row;
  }
  return heading();
}

function settle() {
  if (!back || $("#dlg").open || !focusLost()) return;
  const el = findBack(back);
  if (el) el.focus();
}

function ask(title, text, yes) {
  const dlg = $("#dlg");
  dlg.returnValue = "";
  return new Promise((resolve) => {
    const question = h("p", null, text);
    const form = h("form", { method: "dialog" },
      h("h2", null, title),
      question,
      h("div.row.end", null,
        h("button", { type: "button", autofocus: true, onclick: () => dlg.close() }, "Cancel"),
        h("button.primary", { value: "yes" }, yes)));
    dialog(form, question);
    dlg.addEventListener("close", () => resolve(dlg.returnValue === "yes"), { once: true });
  });
}

async function load() {
  mark("status asked");
  S.st = await call("status");
  mark("status answered");
  S.shelf = null;
  if (S.st && S.st.game) {
    try {
      S.shelf = await call("shelf");
    } catch (error) {
      toast(String(error), true);
    }
    mark("shelf answered");
  }
}

async function refresh() {
  await load();
  draw();
  mark("drawn");
  firstList = false;
}

function head(title, sub, ...buttons) {
  return h("div.head", null,
    h("div", null, h("h1", null, title), sub ? h("p.sub", null, sub) : null),
    buttons.length ? h("div.row", null, buttons) : null);
}

function bad(mod) {
  if (!mod.enabled) return false;
  const said = mod.game_says && mod.game_says[0];
  return (mod.issues || []).some((i) => i.level === "error") || said === "refused" || said === "inactive";
}

const LABEL = { error: "Problem", warning: "Check", note: "Note" };

function issues(list) {
  return h("ul.issues", null, list.map((issue) =>
    h("li", null,
      h("b." + issue.level, null, LABEL[issue.level] || issue.level),
      h("span.sel", null, issue.text, issue.file ? [" ", h("code", null, issue.file)] : null))));
}

function noGame() {
  return h("div.empty", null,
    h("h2", null, "Loam Vale was not found"),
    h("p", null, "Install the game through Steam, or point Kestrava at the folder with loamvale.exe in it."),
    h("div.row", null, h("button.primary", { onclick: (e) => pickGame(e.currentTarget) }, "Choose game folder")));
}

async function pickGame(button) {
  if (await act(button, call("set_game_folder"))) await refresh().catch((e) => toast(String(e), true));
}

function mods() {
  return (S.shelf && S.shelf.mods) || [];
}

function running() {
  return !!(S.st && S.st.running);
}

// ---- the frame ----

const PAGES = [
  { key: "mods", title: "My mods", build: () => pMods() },
  { key: "get", title: "Get mods", build: () => pGet() },
  { key: "sets", title: "Collections", build: () => pSets() },
  { key: "check", title: "Check a mod", build: () => pCheck() },
  { key: "game", title: "Game", build: () => pGame() },
];

function draw() {
  const problems = mods().filter(bad).length;
  $("#nav").replaceChildren(...PAGES.map((p) =>
    h("button", { "aria-current": S.page === p.key ? "page" : null, onclick: () => go(p.key) },
      h("span", null, p.title),
      p.key === "mods" && problems > 0
        ? h("span.count", { title: plural(problems, "mod") + " with problems" }, String(problems))
        : null)));

  const game = S.st && S.st.game;
  let line;
  if (!game) line = "Game not found";
  else if (running()) line = "Game is running";
  else if (S.shelf && S.shelf.log) line = "Last played: version " + (S.shelf.log.version || "?");
  else line = "Not played yet";
  $("#build").textContent = line;
  $("#play").disabled = !game || running();

  const main = $("#main");
  const scroll = main.scrollTop;
  const focused = document.activeElement && document.activeElement.id;
  const content = [];
  const free = S.page === "game" || S.page === "check";
  if (!game && !free) content.push(noGame());
  if (game && running() && S.page === "mods") {
    content.push(h("p.banner", null, "Loam Vale is running. Close it before you change mods."));
  }
  if (game || free) content.push(PAGES.find((p) => p.key === S.page).build());
  main.replaceChildren(...content);
  main.scrollTop = scroll;
  if (focused) {
    const again = document.getElementById(focused);
    if (again) again.focus();
  }
  settle();
}

function go(page) {
  S.page = page;
  draw();
  $("#main").scrollTop = 0;
  if (page === "get" && S.get.items === null && !S.get.busy) browse();
}

// ---- My mods ----

function initials(name) {
  const words = String(name || "").replace(/[^A-Za-z0-9 ]/g, "").split(" ").filter((w) => w);
  const text = words.slice(0, 2).map((w) => w[0].toUpperCase()).join("");
  return text || "?";
}

function pic(mod) {
  const box = h("div.pic", { "aria-hidden": "true" });
  const show = (url) => {
    if (url) box.style.backgroundImage = 'url("' + url + '")';
    else box.textContent = initials(mod.name);
  };
  if (!mod.picture) {
    box.textContent = initials(mod.name);
  } else if (S.pics.has(mod.picture)) {
    show(S.pics.get(mod.picture));
  } else {
    const path = mod.picture;
    call("picture", { path }).then(
      (url) => { S.pics.set(path, url); show(url); },
      () => { S.pics.set(path, null); show(null); });
  }
  return box;
}

function verdict(mod) {
  const said = mod.game_says && mod.game_says[0];
  if (mod.enabled && (said === "refused" || said === "inactive")) {
    return h("p.say.error", null, "The game did not load it: " + (mod.game_says[1] || said));
  }
  const first = (mod.issues || [])[0];
  if (first && first.level !== "note") return h("p.say." + first.level, null, first.text);
  if (mod.enabled && said === "loaded") return h("p.say.ok", null, "Loaded last time you played");
  return null;
}

function modRow(mod) {
  const open = S.open.has(mod.key);
  const meta = [
    mod.author ? "by " + mod.author : "",
    mod.version ? "v" + mod.version : "",
    FROM[mod.source] || "",
    mb(mod.bytes || 0),
  ].filter((part) => part).join(", ");
  const workshop = mod.workshop_id !== null && mod.workshop_id !== undefined;
  return h("article.mod" + (mod.enabled ? "" : ".off"), { "data-row": "mod:" + mod.key },
    pic(mod),
    h("div.txt", null,
      h("h3", { title: mod.name }, mod.name),
      h("p.meta", null, meta),
      verdict(mod)),
    h("div.acts", null,
      h("button.quiet", {
        id: "d-" + mod.key,
        "aria-expanded": open ? "true" : "false",
        onclick: () => { if (open) S.open.delete(mod.key); else S.open.add(mod.key); draw(); },
      }, open ? "Less" : "Details"),
      h("input.sw", {
        type: "checkbox", role: "switch", id: "s-" + mod.key, checked: !!mod.enabled,
        disabled: running(), "aria-label": mod.name + " on",
        onchange: (e) => flip(mod, e.currentTarget),
      })),
    open ? h("div.more", null,
      (mod.issues || []).length ? issues(mod.issues) : h("p", null, "No problems found."),
      h("p.sel.dim", null, mod.path),
      h("div.row", null,
        h("button", { onclick: (e) => act(e.currentTarget, call("open_folder", { what: mod.key })) }, "Open folder"),
        workshop ? h("button", {
          onclick: (e) => act(e.currentTarget, call("go", { what: String(mod.workshop_id) })),
        }, "Workshop page") : null,
        h("button.danger", { disabled: running(), onclick: (e) => removeMod(mod, e.currentTarget) },
          workshop ? "Unsubscribe" : "Remove"))) : null);
}

// The switch stays disabled while its command runs; a keyboard user gets
// the focus back on the redrawn switch (act).
async function flip(mod, box) {
  const on = box.checked;
  await act(box, async () => {
    try {
      await call("toggle", { key: mod.key, on });
    } catch (error) {
      toast(String(error), true);
    }
    await refresh();
  });
}

async function removeMod(mod, button) {
  const workshop = mod.workshop_id !== null && mod.workshop_id !== undefined;
  const yes = workshop
    ? await ask("Unsubscribe from " + mod.name + "?", "Steam will remove its files. You can subscribe again at any time.", "Unsubscribe")
    : await ask("Remove " + mod.name + "?", "It moves to Kestrava's Removed folder, so you can get it back from the Game page.", "Remove");
  if (!yes) return;
  if (workshop) {
    await act(button, call("unsubscribe", { id: String(mod.workshop_id) }), "Unsubscribed. Steam is removing it.");
    setTimeout(() => refresh().catch((e) => toast(String(e), true)), 1500);
  } else {
    await act(button, call("uninstall", { key: mod.key }), mod.name + " removed");
    await refresh().catch((e) => toast(String(e), true));
  }
}

function pMods() {
  const all = mods();
  const on = all.filter((m) => m.enabled).length;
  const top = head("My mods", all.length ? plural(all.length, "mod") + ", " + on + " on" : null,
    h("button", { onclick: (e) => act(e.currentTarget, refresh) }, "Refresh"),
    h("button.primary", { onclick: () => addFile() }, "Add a mod"));
  if (!all.length) {
    return h("section", null, top, h("div.empty", null,
      h("h2", null, "No mods yet"),
      h("p", null, "Get mods from the Steam Workshop, or drop a download from Nexus or anywhere else onto this window."),
      h("div.row", null,
        h("button.primary", { onclick: () => go("get") }, "Get mods"),
        h("button", { onclick: () => addFile() }, "Add a download"))));
  }
  const filters = [["all", "All"], ["on", "On"], ["off", "Off"], ["bad", "Problems"]];
  const tools = h("div.tools", null,
    h("input", {
      id: "q", type: "search", value: S.q, placeholder: "Search your mods", "aria-label": "Search your mods",
      oninput: (e) => {
        S.q = e.currentTarget.value;
        const caret = e.currentTarget.selectionStart;
        draw();
        const field = $("#q");
        if (field) { field.focus(); field.setSelectionRange(caret, caret); }
      },
    }),
    h("div.seg", null, filters.map(([key, label]) =>
      h("button", { "aria-pressed": S.filter === key ? "true" : "false", onclick: () => { S.filter = key; draw(); } }, label))));
  const q = S.q.toLowerCase();
  const shown = all.filter((m) => {
    if (S.filter === "on" && !m.enabled) return false;
    if (S.filter === "off" && m.enabled) return false;
    if (S.filter === "bad" && !(bad(m) || (m.issues || []).some((i) => i.level === "warning"))) return false;
    if (!q) return true;
    return ((m.name || "") + (m.author || "") + (m.id || "")).toLowerCase().includes(q);
  });
  const list = shown.length
    ? h("div.list", null, shown.map(modRow))
    : h("div.empty", null, h("p", null, S.filter === "bad" && !S.q ? "No problems found." : "No mods match."));
  return h("section", null, top, tools, list);
}

// ---- the add flow ----

async function addFile() {
  let path;
  try {
    path = await call("pick", { folder: false });
  } catch (error) {
    return;
  }
  if (path) await addPath(path);
}

async function addPath(path) {
  if (!S.st || !S.st.game) {
    toast("Set the game folder first.", true);
    return;
  }
  dialog(h("div", null, h("h2", null, "Looking inside..."), h("div.spin")));
  let answer;
  try {
    answer = await call("inspect", { path });
  } catch (error) {
    $("#dlg").close();
    toast(String(error), true);
    return;
  }
  const found = answer.found || [];
  const rows = found.map((mod, i) => {
    const report = mod.report || { issues: [], bytes: 0 };
    const list = report.issues || [];
    const hasError = list.some((x) => x.level === "error");
    const line = [PART[mod.part] || "", mod.version ? "v" + mod.version : "", mod.author ? "by " + mod.author : "", mb(report.bytes || 0)]
      .filter((x) => x).join(", ");
    const replaces = mod.replaces ? (/^[0-9]/.test(mod.replaces) ? "Replaces v" + mod.replaces : "Replaces " + mod.replaces) : null;
    return h("div.pickrow", null,
      h("input", { type: "checkbox", id: "f" + i, checked: !hasError }),
      h("label", { for: "f" + i }, h("h3", null, mod.name)),
      h("div", null,
        h("p.dim", null, line),
        replaces ? h("p.dim", null, replaces) : null,
        hasError ? h("p.say.error", null, "The game will probably refuse this one.") : null,
        report.has_code ? h("p.say.warning", null, "Runs its own code on your PC. Only add it if you trust where you got it.") : null,
        list.length ? h("details", null, h("summary", null, plural(list.length, "finding")), issues(list)) : null));
  });
  const needsLoader = found.some((m) => m.part === "loader") && !(S.st && S.st.loader);
  const addButton = h("button.primary", { type: "button" }, "Add to game");
  addButton.addEventListener("click", async () => {
    const pick = found.map((_, i) => i).filter((i) => { const box = document.getElementById("f" + i); return box && box.checked; });
    if (!pick.length) {
      toast("Tick at least one mod.", true);
      return;
    }
    const names = await act(addButton, call("install_opened", { pick }), (n) => "Added " + n.join(", "));
    $("#dlg").close();
    if (names !== undefined) {
      S.page = "mods";
      S.pics = new Map();
    }
    await refresh().catch((e) => toast(String(e), true));
  });
  dialog(h("div", null,
    h("h2", null, "Add from " + answer.file),
    h("div.picklist", null, rows, (answer.notes || []).map((note) => h("p.dim", null, note))),
    needsLoader ? h("p.say.warning", null, "This needs the Loam Vale Mod Loader. You can install it on the Game page.") : null,
    h("div.row.end", null,
      h("button", { type: "button", onclick: () => $("#dlg").close() }, "Cancel"),
      addButton)));
}

// ---- Get mods ----

async function browse() {
  const mine = ++turn;
  S.get.busy = true;
  S.get.err = null;
  if (S.page === "get") draw();
  try {
    const answer = await call("browse", { sort: S.get.sort, search: S.get.q, page: S.get.page });
    if (mine !== turn) return;
    S.get.items = answer.items;
    S.get.total = answer.total;
  } catch (error) {
    if (mine !== turn) return;
    S.get.err = String(error);
    S.get.items = null;
  }
  S.get.busy = false;
  if (S.page === "get") draw();
}

function had(id) {
  if (mods().some((m) => m.workshop_id !== null && m.workshop_id !== undefined && String(m.workshop_id) === id)) return true;
  if (S.shelf && (S.shelf.subscribed || []).some((x) => String(x) === id)) return true;
  return !!(S.got && S.got.has(id));
}

function card(item) {
  const busy = S.busyItems.has(item.id);
  return h("article.card", null,
    item.preview ? h("img.shot", { src: item.preview, alt: "", loading: "lazy" }) : h("div.shot"),
    h("div.in", null,
      h("h3", { title: item.title }, item.title),
      h("p.dim", null, Number(item.subscribers || 0).toLocaleString() + " subscribers, " + mb(item.bytes || 0)),
      h("div.row", null,
        had(item.id)
          ? h("button", { disabled: true }, "Subscribed")
          : h("button.primary", { disabled: busy, "aria-label": "Get " + item.title, onclick: () => getItem(item) },
            busy ? "Getting..." : "Get"),
        h("button.quiet", { onclick: (e) => act(e.currentTarget, call("go", { what: item.id })) }, "More"))));
}

async function getItem(item) {
  S.busyItems.add(item.id);
  draw();
  try {
    const answer = await call("subscribe", { id: item.id });
    (S.got = S.got || new Set()).add(item.id);
    toast(answer && answer.installed ? item.title + " is ready" : item.title + " is downloading in Steam");
    await load();
  } catch (error) {
    toast(String(error) + " Opening its page in Steam instead.", true);
    call("go", { what: item.id }).catch(() => {});
  }
  S.busyItems.delete(item.id);
  draw();
}

function isLink(text) {
  return /^[0-9]{8,}$/.test(text) || text.includes(COMMUNITY) || text.startsWith("steam:");
}

function pGet() {
  const g = S.get;
  const top = head("Get mods", "Vehicles, attachments and maps from the Steam Workshop.",
    h("button", { onclick: (e) => act(e.currentTarget, call("go", { what: "nexus" })) }, "Open Nexus Mods"),
    h("button", { onclick: (e) => act(e.currentTarget, call("go", { what: "workshop" })) }, "Open in Steam"));
  const sorts = [["popular", "Popular"], ["trending", "Trending"], ["new", "New"], ["updated", "Updated"]];
  const form = h("form.tools", {
    onsubmit: (e) => {
      e.preventDefault();
      const text = $("#gq").value.trim();
      if (isLink(text)) {
        act(null, call("lookup", { link: text })).then((item) => {
          if (item === undefined) return;
          turn++;
          Object.assign(S.get, { items: [item], total: 1, err: null, busy: false, q: text });
          draw();
        });
      } else {
        g.q = text;
        g.page = 1;
        browse();
      }
    },
  },
    h("input", { id: "gq", type: "search", value: g.q, placeholder: "Search, or paste a Workshop link", "aria-label": "Search the Workshop" }),
    h("button", { type: "submit" }, "Search"),
    h("div.seg", null, sorts.map(([key, label]) =>
      h("button", {
        type: "button", "aria-pressed": g.sort === key && !g.q ? "true" : "false",
        onclick: () => { g.sort = key; g.page = 1; g.q = ""; browse(); },
      }, label))));
  let content;
  if (g.busy) {
    content = h("div.empty", null, h("div.spin"), h("p", null, "Asking Steam..."));
  } else if (g.err) {
    content = h("div.empty", null,
      h("h2", null, "Could not load the Workshop here"),
      h("p.sel", null, g.err),
      h("div.row", null,
        h("button.primary", { onclick: () => browse() }, "Try again"),
        h("button", { onclick: (e) => act(e.currentTarget, call("go", { what: "workshop" })) }, "Open in Steam")));
  } else if (!g.items || !g.items.length) {
    content = h("div.empty", null, h("p", null, "Nothing found. Try another word."));
  } else {
    const pages = Math.ceil(g.total / 50);
    content = [
      h("div.grid", null, g.items.map(card)),
      pages > 1 ? h("div.row.pager", null,
        h("button", { disabled: g.page <= 1, onclick: () => { g.page -= 1; browse(); } }, "Previous"),
        h("span.dim", null, "Page " + g.page + " of " + pages),
        h("button", { disabled: g.page >= pages, onclick: () => { g.page += 1; browse(); } }, "Next")) : null,
    ];
  }
  return h("section", null, top, form, content);
}

// ---- Collections ----

function fillSets(list) {
  act(null, call("sets_list")).then((answer) => {
    if (answer === undefined) return;
    const sets = answer.sets || [];
    if (!sets.length) {
      list.replaceChildren(h("div.empty", null,
        h("h2", null, "No collections yet"),
        h("p", null, "Turn on the mods you want for a job, give them a name above, and switch back to them with one click later.")));
      settle();
      return;
    }
    list.replaceChildren(...sets.map((set, i) =>
      setPanel(set, (answer.missing || [])[i] || [], set.name === answer.active, list)));
    settle();
  });
}

function setPanel(set, missing, active, list) {
  const entries = set.mods || [];
  const name = set.name;
  return h("div.panel", { "data-row": "set:" + name },
    h("div.split", null,
      h("div", null,
        h("h2", null, name),
        h("p.dim", null, plural(entries.length, "mod") + (active ? ", last used" : ""))),
      h("div.row", null,
        h("button.primary", {
          disabled: running(),
          onclick: async (e) => {
            const answer = await act(e.currentTarget, call("sets_apply", { name }));
            if (answer !== undefined) {
              for (const text of answer.failed || []) toast(text, true);
              const gone = (answer.missing || []).length;
              toast(name + " is on" + (gone ? ", without " + plural(gone, "missing mod") : ""));
            }
            await load().catch(() => {});
            fillSets(list);
          },
        }, "Use this"),
        h("button", {
          onclick: async (e) => {
            const code = await act(e.currentTarget, call("sets_code", { name }));
            if (code !== undefined) showCode(name, code);
          },
        }, "Share"),
        h("button", {
          onclick: async (e) => {
            const button = e.currentTarget;
            if (!(await ask("Update " + name + "?", "It will hold the mods that are on right now.", "Update"))) return;
            await act(button, call("sets_save", { name }), "Collection updated");
            fillSets(list);
          },
        }, "Update"),
        h("button.quiet", {
          onclick: async (e) => {
            const button = e.currentTarget;
            if (!(await ask("Delete " + name + "?", "Your mods stay where they are.", "Delete"))) return;
            await act(button, call("sets_delete", { name }));
            fillSets(list);
          },
        }, "Delete"))),
    h("p.dim", null, entries.length ? entries.map((e) => e.n).join(", ") : "No mods, for playing the plain game."),
    missing.length ? [
      h("p.say.warning", null, "You are missing " + plural(missing.length, "mod") + ":"),
      missing.map((entry) => h("div.row", null,
        h("span", null, entry.n),
        String(entry.k).startsWith("workshop:")
          ? h("button", {
            onclick: async (e) => {
              await act(e.currentTarget, call("subscribe", { id: String(entry.k).slice("workshop:".length) }), entry.n + " is on its way");
              await load().catch(() => {});
              fillSets(list);
            },
          }, "Get")
          : h("span.dim", null, "Ask the sender where they got it"))),
    ] : null);
}

function showCode(name, code) {
  const area = h("textarea", { rows: 5, readOnly: true, "aria-label": "Share code" }, code);
  const about = h("p", null, "Send this code to a friend. It lists your mods but does not include their files.");
  dialog(h("div", null,
    h("h2", null, "Share " + name),
    about,
    area,
    h("div.row.end", null,
      h("button", { type: "button", onclick: () => $("#dlg").close() }, "Close"),
      h("button.primary", {
        type: "button",
        onclick: async () => {
          area.select();
          let copied = true;
          try {
            await navigator.clipboard.writeText(code);
          } catch (error) {
            // The older copy command works on the selection; when it fails
            // too, nothing claims a copy and the code stays selected.
            try {
              copied = document.execCommand("copy");
            } catch (again) {
              copied = false;
            }
          }
          if (copied) toast("Code copied");
        },
      }, "Copy code"))), about);
}

function importSet(list) {
  const area = h("textarea", { rows: 5, placeholder: "KESTRAVA1-...", "aria-label": "Share code" });
  const submit = h("button.primary", { type: "submit" }, "Add collection");
  const form = h("form", {
    onsubmit: async (e) => {
      e.preventDefault();
      const name = await act(submit, call("sets_import", { code: area.value }), (n) => "Added " + n);
      if (name !== undefined) {
        $("#dlg").close();
        fillSets(list);
      }
    },
  },
    h("h2", null, "Add a share code"),
    area,
    h("div.row.end", null,
      h("button", { type: "button", onclick: () => $("#dlg").close() }, "Cancel"),
      submit));
  dialog(form);
}

function pSets() {
  const list = h("div.stack");
  const field = h("input", { id: "sn", maxlength: "40", placeholder: "Name, such as Road building", "aria-label": "Collection name" });
  const save = h("button.primary", { type: "submit" }, "Save what's on now");
  const form = h("form.tools", {
    onsubmit: async (e) => {
      e.preventDefault();
      await act(save, call("sets_save", { name: field.value }), "Collection saved");
      field.value = "";
      fillSets(list);
    },
  }, field, save);
  fillSets(list);
  return h("section", null,
    head("Collections", "Switch between groups of mods, or share yours with friends.",
      h("button", { onclick: () => importSet(list) }, "Add a share code")),
    form, list);
}

// ---- Check a mod ----

async function runCheck(path) {
  S.page = "check";
  S.check = { busy: true };
  draw();
  try {
    S.check = await call("check_mod", { path });
  } catch (error) {
    S.check = { err: String(error) };
  }
  draw();
}

async function choose(folder) {
  let path;
  try {
    path = await call("pick", { folder });
  } catch (error) {
    return;
  }
  if (path) await runCheck(path);
}

function checkPanel(mod, i) {
  const report = mod.report || { issues: [], files: 0, bytes: 0 };
  const list = report.issues || [];
  const errors = list.filter((x) => x.level === "error").length;
  const warnings = list.filter((x) => x.level === "warning").length;
  let line;
  if (errors) line = h("p.say.error", null, plural(errors, "problem") + " to fix");
  else if (warnings) line = h("p.say.warning", null, "Should load, with " + plural(warnings, "thing") + " to look at");
  else line = h("p.say.ok", null, "No problems found");
  return h("div.panel", null,
    h("div.split", null,
      h("div", null,
        h("h2", null, mod.name),
        h("p.dim", null, [PART[mod.part] || "", plural(report.files || 0, "file"), mb(report.bytes || 0)].filter((x) => x).join(", "))),
      mod.part === "site" ? null : h("button", {
        disabled: errors > 0,
        title: errors > 0 ? "Fix the problems first" : null,
        onclick: async (e) => {
          const answer = await act(e.currentTarget, call("pack_mod", { index: i }));
          if (answer) toast("Saved " + plural(answer.files, "file") + ", " + mb(answer.bytes));
        },
      }, "Save a clean ZIP")),
    line,
    list.length ? issues(list) : null);
}

function pCheck() {
  const top = head("Check a mod", "For modders. Finds what the game would refuse, before you publish.",
    h("button", { onclick: () => choose(false) }, "Choose ZIP"),
    h("button.primary", { onclick: () => choose(true) }, "Choose folder"));
  const c = S.check;
  let content;
  if (!c) {
    content = h("div.empty", null,
      h("h2", null, "Drop a mod here"),
      h("p", null, "Kestrava reads its settings, models, sounds and scripts, and lists anything to fix. The game still has the last word, so try it there too."));
  } else if (c.busy) {
    content = h("div.empty", null, h("div.spin"));
  } else if (c.err !== undefined) {
    content = h("div.empty", null, h("h2", null, "Could not check this"), h("p.sel", null, c.err));
  } else {
    content = h("div.stack", null,
      (c.found || []).map(checkPanel),
      (c.notes || []).map((note) => h("p.dim", null, note)));
  }
  return h("section", null, top, content);
}

// ---- Game ----

function when(name) {
  const m = /^([0-9]{4})([0-9]{2})([0-9]{2})-([0-9]{2})([0-9]{2})/.exec(name);
  if (!m) return name;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

function fillBackups(list) {
  const none = () => {
    list.replaceChildren(h("p.dim", null, "No backups yet."));
    settle();
  };
  act(null, call("backups")).then((files) => {
    if (files === undefined || !files.length) {
      none();
      return;
    }
    list.replaceChildren(...files.slice(0, 6).map((file) =>
      h("div.split", { "data-row": "backup:" + file.name },
        h("span", null, when(file.name), " ",
          h("span.dim", null, mb(file.bytes) + (file.name.includes("before-restore") ? ", made before a restore" : ""))),
        h("button", {
          disabled: running(),
          onclick: async (e) => {
            const button = e.currentTarget;
            if (!(await ask("Put this backup back?", "Your saves, maps and settings return to how they were. Kestrava backs up what you have now first.", "Restore"))) return;
            await act(button, call("backup_restore", { name: file.name }), "Backup restored");
            fillBackups(list);
          },
        }, "Restore"))));
    settle();
  });
}

function pGame() {
  const st = S.st || {};
  const game = st.game;
  if (!game) return h("section", null, head("Game"), noGame());
  const installed = st.loader !== null && st.loader !== undefined;
  let state = "Not installed";
  if (st.loader === "installed") state = "Installed";
  else if (installed) state = "Installed, version " + st.loader;

  const loader = h("div.panel", { "data-row": "loader" },
    h("h2", null, "Mod Loader"),
    h("p.dim", null, "Some mods need the free Loam Vale Mod Loader by quillmoss. Workshop mods do not. After a game update, wait for a new loader before you use its mods."),
    h("p", null, state, S.loaderNew ? h("span.dim", null, ", latest is " + S.loaderNew) : null),
    h("div.row", null,
      h("button.quiet", { onclick: (e) => act(e.currentTarget, call("go", { what: "loader" })) }, "About it"),
      h("button", {
        onclick: async (e) => {
          const answer = await act(e.currentTarget, call("loader_latest"));
          if (answer !== undefined) {
            S.loaderNew = answer.version;
            draw();
          }
        },
      }, "Check for update"),
      h("button.primary", {
        disabled: running(),
        onclick: async (e) => {
          const button = e.currentTarget;
          const yes = await ask(installed ? "Update the Mod Loader?" : "Install the Mod Loader?",
            "Kestrava downloads version.dll from the maker's GitHub page and puts it beside the game. It is unofficial code that runs inside Loam Vale. Windows may warn about it because it is not signed.",
            installed ? "Update" : "Install");
          if (!yes) return;
          await act(button, call("loader_install"), (v) => "Mod Loader " + v + " installed");
          await refresh().catch((err) => toast(String(err), true));
        },
      }, installed ? "Update" : "Install Mod Loader"),
      installed ? h("button.danger", {
        disabled: running(),
        onclick: async (e) => {
          const button = e.currentTarget;
          if (!(await ask("Remove the Mod Loader?", "Mods that need it stop working until you install it again.", "Remove"))) return;
          await act(button, call("loader_remove"), "Mod Loader removed");
          await refresh().catch((err) => toast(String(err), true));
        },
      }, "Remove") : null));

  const list = h("div.stack");
  fillBackups(list);
  const backups = h("div.panel", null,
    h("div.split", null,
      h("h2", null, "Backups"),
      h("div.row", null,
        h("button", { onclick: (e) => act(e.currentTarget, call("open_folder", { what: "backups" })) }, "Open folder"),
        h("button.primary", {
          disabled: running(),
          onclick: async (e) => {
            await act(e.currentTarget, call("backup_make"), "Backup saved");
            fillBackups(list);
          },
        }, "Back up now"))),
    h("p.dim", null, "Keeps your saves, maps, progress and settings. Mods are not included."),
    list);

  const log = S.shelf && S.shelf.log;
  const lines = [...((log && log.problems) || []), ...(installed ? st.loaderLog || [] : [])];
  const played = h("div.panel", null,
    h("div.split", null,
      h("h2", null, "Last time you played"),
      lines.length ? h("button", {
        onclick: async () => {
          try {
            await navigator.clipboard.writeText(lines.join("\n"));
            toast("Copied");
          } catch (error) {
            // a refused clipboard shows nothing
          }
        },
      }, "Copy for a bug report") : null),
    h("p.dim", null, log ? log.when + ", version " + (log.version || "?") + ", build " + (log.build || "?") : "No game log yet."),
    lines.length
      ? h("div.log", null, lines.slice(0, 40).map((line) => h("div.sel", null, line)))
      : log ? h("p.say.ok", null, "The game reported no mod problems.") : null);

  const rows = [
    ["Game", game.dir, "game"],
    ["Your profile", game.profile || "Start the game once to make it", "profile"],
    ["Mods", game.mods, "mods"],
    ["Loader mods", game.loaderMods, "loader"],
    ["Removed mods", st.data, "removed"],
    ["Replaced mods", st.data, "replaced"],
  ];
  const profiles = game.profiles || [];
  const folders = h("div.panel", null,
    h("h2", null, "Folders"),
    h("div.kv", null, rows.map(([label, path, what]) => [
      h("span.dim", null, label),
      h("span.sel", null, path),
      h("button", { onclick: (e) => act(e.currentTarget, call("open_folder", { what })) }, "Open"),
    ])),
    profiles.length > 1 ? h("label.row", null, "Steam account ",
      h("select", {
        onchange: async (e) => {
          await act(null, call("set_profile", { path: e.currentTarget.value }));
          await refresh().catch((err) => toast(String(err), true));
        },
      }, profiles.map((p) => h("option", { value: p, selected: p === game.profile }, String(p).split(/[\\/]/).pop())))) : null,
    h("div.row", null, h("button", { onclick: (e) => pickGame(e.currentTarget) }, "Change game folder")));

  return h("section.stack", null,
    head("Game"), loader, backups, played, folders,
    h("p.dim.version", null, "Kestrava Companion " + (st.version || "")));
}

// ---- start ----

$("#play").addEventListener("click", (e) => act(e.currentTarget, call("go", { what: "play" }), "Starting Loam Vale"));

T.listen(EV_ENTER, () => {
  $("#drop p").textContent = S.page === "check" ? "Drop to check this mod" : "Drop to add this mod";
  $("#drop").hidden = false;
});
T.listen(EV_LEAVE, () => {
  $("#drop").hidden = true;
});
T.listen(EV_DROP, (event) => {
  $("#drop").hidden = true;
  const paths = (event && event.payload && event.payload.paths) || [];
  if (paths.length > 1) toast("One at a time. Using the first one.");
  if (!paths.length) return;
  if (S.page === "check") runCheck(paths[0]);
  else addPath(paths[0]);
});

document.addEventListener("focusin", (e) => {
  if (!$("#dlg").contains(e.target)) was = e.target;
});
// The user moving the focus on ends the way back.
document.addEventListener("keydown", (e) => {
  if (e.key === "Tab" && !$("#dlg").open) back = null;
});
document.addEventListener("pointerdown", (e) => {
  if (!$("#dlg").contains(e.target)) back = null;
});
$("#dlg").addEventListener("close", settle);

let lastFocus = Date.now();
window.addEventListener("focus", () => {
  if (Date.now() - lastFocus <= 3000 || $("#dlg").open || S.busyItems.size) return;
  lastFocus = Date.now();
  refresh().catch(() => {});
});

refresh().catch((error) => {
  $("#main").replaceChildren(h("div.empty", null,
    h("h2", null, "Kestrava could not start"),
    h("p.sel", null, String(error))));
});
