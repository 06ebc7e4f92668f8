// A minimal page until the real one arrives: shows the product name and what
// "status" answers, and reacts to dropped files.
"use strict";

const T = window.__KESTRAVA__;
const $ = (selector) => document.querySelector(selector);

function show(text) {
  $("#state").textContent = text;
}

function toast(text, bad) {
  const note = document.createElement("div");
  note.className = bad ? "toast bad" : "toast";
  note.textContent = String(text);
  $("#toasts").append(note);
  setTimeout(() => note.remove(), bad ? 9000 : 4000);
}

T.listen("drag-enter", () => { $("#drop").hidden = false; });
T.listen("drag-leave", () => { $("#drop").hidden = true; });
T.listen("drop", (event) => {
  $("#drop").hidden = true;
  const paths = (event.payload && event.payload.paths) || [];
  if (paths.length) toast(paths[0]);
});

T.invoke("status").then(
  (st) => show(`Version ${st.version}. ${st.game ? "Game folder: " + st.game.dir : "Loam Vale was not found."}`),
  (error) => show(`Kestrava could not start: ${String(error)}`));
