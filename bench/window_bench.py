#!/usr/bin/env python3
"""The window application on a 500-mod profile under its own Xvfb: the time
from the program's start to the My mods page showing every mod (the page's
first "shelf" answer, drawn), the memory of the whole process tree (the
web view's processes included) once it has, and the tree's CPU use while it
sits idle afterwards (from 2 s after the list to the end of the idle time).

Runs kestrava-window-probe, the real window shell with a driver inside, so
the page can be asked when its list is there. Like a desktop session, the
runs share one D-Bus session bus (started here when there is none), so no
start pays for launching a bus of its own. After the idle time the page is
asked where the first list's time went: when the navigation started, one
"shelf" round trip, one redraw of the list, and the answer's JSON size;
and, from the page's own marks, when its first answers came, when the list
was drawn, first framed and had its pictures (the "part:at" rows, in ms
from the navigation's start). Several runs; the medians go
to a Google Benchmark style JSON file (the first argument) that
bench/table.py reads beside the others.

usage: window_bench.py OUT.json BUILD_DIR [RUNS]
"""
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time

MODS = int(os.environ.get("KESTRAVA_BENCH_WINDOW_MODS", "500"))
IDLE_SECONDS = float(os.environ.get("KESTRAVA_BENCH_WINDOW_IDLE_SECONDS", "30"))
SETTLE_SECONDS = 2.0
TICKS = os.sysconf("SC_CLK_TCK")
JS_WAIT_FOR_LIST = """
window.benchAsked = performance.now();
window.benchFonts = [];
document.fonts.addEventListener("loadingdone", () => window.benchFonts.push(performance.now()));
const frame = () => {
  if (document.querySelectorAll("article.mod").length >= %d) window.benchFrame = performance.now();
  else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
let shown = 0;
new MutationObserver((changes) => {
  for (const c of changes) if (c.target.classList.contains("pic") && ++shown === %d) window.benchPictures = performance.now();
}).observe(document.body, { attributes: true, attributeFilter: ["style"], subtree: true });
return new Promise((resolve) => {
  const look = () => {
    if (document.querySelectorAll("article.mod").length >= %d)
      resolve(performance.timeOrigin + performance.now());
    else setTimeout(look, 5);
  };
  look();
});
""" % (MODS, MODS, MODS)
# The page's own timeline of its first list, in ms from the navigation's start.
JS_TIMELINE = """
const at = {};
const nav = performance.getEntriesByType("navigation")[0];
if (nav) for (const key of ["responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"]) at[key] = nav[key];
for (const r of performance.getEntriesByType("resource")) at[r.name.split("/").pop()] = r.responseEnd;
for (const name of ["script started", "status asked", "status answered", "shelf answered", "drawn"]) {
  const mark = performance.getEntriesByName(name, "mark")[0];
  if (mark) at[name] = mark.startTime;
}
for (const p of performance.getEntriesByType("paint")) at[p.name] = p.startTime;
at["wait script ran"] = window.benchAsked;
at["first frame with the list"] = window.benchFrame;
at["pictures shown"] = window.benchPictures;
window.benchFonts.forEach((t, i) => { at["fonts loaded " + i] = t; });
at["fonts"] = document.fonts.size;
return [performance.timeOrigin, at];
"""
TIMELINE_ROWS = ("loadEventEnd", "status answered", "shelf answered", "drawn", "first frame with the list",
                 "pictures shown", "list seen")
JS_PARTS = """
return (async () => {
  const best = async (work) => {
    let least = Infinity;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      await work();
      least = Math.min(least, performance.now() - t);
    }
    return least;
  };
  const status = await best(() => call("status"));
  const shelf = await best(() => call("shelf"));
  const paths = S.shelf.mods.map((m) => m.picture).filter((p) => p);
  const pictures = await best(() => Promise.all(paths.map((path) => call("picture", { path }))));
  const picture = await best(() => call("picture", { path: paths[0] }));
  const redraw = await best(() => { draw(); document.body.offsetHeight; });
  return {navigation: performance.timeOrigin, status, shelf, pictures, picture, pictureCount: paths.length, redraw, json: JSON.stringify(S.shelf).length};
})();
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def wav(samples):
    data = bytes((i * 37) & 0xFF for i in range(2 * samples))
    fmt = (b"fmt " + (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (1).to_bytes(2, "little")
           + (22050).to_bytes(4, "little") + (44100).to_bytes(4, "little") + (2).to_bytes(2, "little")
           + (16).to_bytes(2, "little"))
    body = b"WAVE" + fmt + b"data" + len(data).to_bytes(4, "little") + data
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def machine(name, n):
    return (f'name = "{name}"\n\n[model]\nfile = "m{n}.mesh"\ncoarse = "track{n}.coarse"\n\n'
            '[[body]]\nname = "frame"\nmass = 1200.0\n\n[[body]]\nname = "arm"\nmass = 300.0\n\n'
            '[[joint]]\nname = "pivot"\nkind = "hinge"\nparent = "frame"\nchild = "arm"\n\n'
            f'[[engine_voice]]\nname = "engine"\nidle = "engine{n}.wav"\n\n'
            f'[[horn]]\nname = "horn"\nsound = "horn{n}.wav"\n')


def make_profile(profile):
    """500 mods of 20 files each, like the shelf benchmark's."""
    rng = random.Random(1)
    long_wav, short_wav = wav(4000), wav(2000)
    for m in range(MODS):
        mod_id = f"mod{m}"
        folder = os.path.join(profile, "mods", mod_id)
        manifest = f'format = 2\nid = "{mod_id}"\nname = "Mod {m}"\nauthor = "Someone"\nversion = 1\n'
        for item in range(3):
            item_id = f"{mod_id}_item{'abc'[item]}"
            manifest += f'\n[[item]]\nid = "{item_id}"\nfile = "{item_id}.toml"\n'
            write(os.path.join(folder, item_id + ".toml"), machine(f"Machine {item}", item))
            write(os.path.join(folder, item_id + ".jpg"), rng.randbytes(8192))
            write(os.path.join(folder, f"m{item}.mesh"), b"QMSH" + b"vertex 1 2 3\n" * 1260)
            write(os.path.join(folder, f"engine{item}.wav"), long_wav)
            write(os.path.join(folder, f"horn{item}.wav"), short_wav)
            write(os.path.join(folder, f"track{item}.coarse"), b"shape\n" * 341)
        write(os.path.join(folder, "mod.toml"), manifest)
        write(os.path.join(folder, "readme.txt"), "A generated mod.\n")


def start_display():
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        if select.select([read_end], [], [], 1)[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        proc.kill()
        raise SystemExit("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def cpu_ticks(pids):
    """User and system clock ticks the processes have used so far."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total


def memory_mb(pids):
    """Summed RSS (shared pages counted in every process) and PSS (shared
    pages split between their processes) of the processes, in MB, and the
    PSS of each process by its name."""
    rss = pss = 0
    each = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            mine = 0
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        mine = int(line.split()[1])
            pss += mine
            each[name] = each.get(name, 0) + mine / 1024
        except OSError:
            continue
    return rss / 1024, pss / 1024, each


def one_run(probe, env):
    started = time.time()
    proc = subprocess.Popen([probe], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        loaded = json.loads(proc.stdout.readline() or "{}")
        page_loaded = time.time() - started
        if loaded != {"ok": "loaded"}:
            raise RuntimeError(f"the page did not load: {loaded}")
        proc.stdin.write(JS_WAIT_FOR_LIST.replace("\n", " ") + "\n")
        proc.stdin.flush()
        answer = json.loads(proc.stdout.readline() or "{}")
        if "ok" not in answer:
            raise RuntimeError(f"the list did not show: {answer}")
        shown = answer["ok"] / 1000.0
        proc.stdin.write(JS_TIMELINE.replace("\n", " ") + "\n")
        proc.stdin.flush()
        origin, timeline = json.loads(proc.stdout.readline() or "{}").get("ok") or [0, {}]
        timeline["list seen"] = answer["ok"] - origin
        timeline["navigation"] = (origin / 1000.0 - started) * 1e3
        print("  timeline: " + ", ".join(f"{k} {v:.0f}" for k, v in sorted(timeline.items(), key=lambda kv: kv[1])),
              file=sys.stderr)
        listed = shown - started
        time.sleep(1.0)  # let the page settle after drawing
        rss, pss, each = memory_mb(tree(proc.pid))
        print("  PSS by process: " + ", ".join(f"{k} {v:.0f} MB" for k, v in sorted(each.items())),
              file=sys.stderr)
        # Idle CPU: a tick count at 2 s after the list, another at the end.
        time.sleep(max(0.0, shown + SETTLE_SECONDS - time.time()))
        first, first_at = cpu_ticks(tree(proc.pid)), time.time()
        time.sleep(max(0.0, shown + IDLE_SECONDS - time.time()))
        idle = 100.0 * (cpu_ticks(tree(proc.pid)) - first) / TICKS / (time.time() - first_at)
        print(f"  idle CPU {idle:.2f} % of a core", file=sys.stderr)
        proc.stdin.write(JS_PARTS.replace("\n", " ") + "\n")
        proc.stdin.flush()
        parts = json.loads(proc.stdout.readline() or "{}").get("ok") or {}
        print(f"  warm: status {parts.get('status', 0):.0f} ms, shelf {parts.get('shelf', 0):.0f} ms, "
              f"redraw {parts.get('redraw', 0):.0f} ms, one picture {parts.get('picture', 0):.1f} ms, "
              f"all {parts.get('pictureCount', 0)} pictures at once {parts.get('pictures', 0):.0f} ms", file=sys.stderr)
        parts["navigation"] = parts.get("navigation", 0) / 1000.0 - started
        parts["timeline"] = timeline
        proc.stdin.write(json.dumps({"close": True}) + "\n")
        proc.stdin.flush()
        proc.wait(timeout=30)
        return listed, rss, pss, page_loaded, idle, parts
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def start_session_bus(env):
    """A session bus for the runs when the caller has none; its pid or None."""
    if env.get("DBUS_SESSION_BUS_ADDRESS") or not shutil.which("dbus-daemon"):
        return None
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True, env=env).stdout.split()
    env["DBUS_SESSION_BUS_ADDRESS"] = out[0]
    return int(out[1])


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    out, build = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    probe = os.path.join(build, "kestrava-window-probe")
    root = tempfile.mkdtemp(prefix="kestrava-bench-window-")
    display = bus = None
    try:
        game = os.path.join(root, "steam", "steamapps", "common", "Loam Vale")
        write(os.path.join(game, "loamvale.exe"), b"MZ")
        appdata = os.path.join(root, "appdata")
        make_profile(os.path.join(appdata, "Loam Vale", "1"))
        write(os.path.join(appdata, "Kestrava Companion", "config.json"),
              json.dumps({"game_dir": game, "profile_dir": None}))
        display, name = start_display()
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "APPDATA")}
        for sub in ("home", "run", "tmp"):
            os.makedirs(os.path.join(root, sub), mode=0o700, exist_ok=True)
        env.update({"DISPLAY": name, "GDK_BACKEND": "x11", "HOME": os.path.join(root, "home"),
                    "XDG_RUNTIME_DIR": os.path.join(root, "run"), "TMPDIR": os.path.join(root, "tmp"),
                    "KESTRAVA_APPDATA": appdata, "KESTRAVA_STEAM": os.path.join(root, "steam")})
        bus = start_session_bus(env)
        results = [one_run(probe, env) for _ in range(runs)]
        listed = median([r[0] for r in results])
        rss = median([r[1] for r in results])
        pss = median([r[2] for r in results])
        page = median([r[3] for r in results])
        idle = median([r[4] for r in results])
        row = {"name": "window:ours", "run_name": "window:ours", "run_type": "aggregate",
               "aggregate_name": "median", "repetitions": runs, "real_time": listed * 1e3,
               "cpu_time": 0, "time_unit": "ms", "tree PSS_MB": pss, "tree RSS_MB": rss,
               "idle CPU_percent": idle}
        part = {"name": "window:part:page loaded", "run_name": "window:part:page loaded", "run_type": "aggregate",
                "aggregate_name": "median", "repetitions": runs, "real_time": page * 1e3, "cpu_time": 0,
                "time_unit": "ms"}
        rows = [row, part]
        parts = {key: median([r[5].get(key, 0) for r in results]) for key in ("navigation", "shelf", "redraw", "json")}
        for key, what, value in (("navigation", "navigation start", parts["navigation"] * 1e3),
                                 ("shelf", "shelf answer", parts["shelf"]), ("redraw", "list redraw", parts["redraw"])):
            rows.append({"name": f"window:part:{what}", "run_name": f"window:part:{what}", "run_type": "aggregate",
                         "aggregate_name": "median", "repetitions": runs, "real_time": value, "cpu_time": 0,
                         "time_unit": "ms", **({"JSON_bytes": parts["json"]} if key == "shelf" else {})})
        # The page's own marks, from the navigation's start.
        for what in TIMELINE_ROWS:
            value = median([r[5]["timeline"].get(what) or 0 for r in results])
            rows.append({"name": f"window:part:at {what}", "run_name": f"window:part:at {what}",
                         "run_type": "aggregate", "aggregate_name": "median", "repetitions": runs,
                         "real_time": value, "cpu_time": 0, "time_unit": "ms"})
        with open(out, "w") as f:
            json.dump({"context": {}, "benchmarks": rows}, f, indent=1)
        print(f"window: first list {listed * 1e3:.0f} ms (navigation started {parts['navigation'] * 1e3:.0f} ms, "
              f"page loaded {page * 1e3:.0f} ms; shelf round trip {parts['shelf']:.0f} ms, "
              f"{parts['json']:.0f} bytes of JSON; list redraw {parts['redraw']:.0f} ms), "
              f"tree PSS {pss:.0f} MB, RSS {rss:.0f} MB, idle CPU {idle:.2f} %")
    finally:
        if bus:
            os.kill(bus, 15)
        if display:
            display.kill()
            display.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
