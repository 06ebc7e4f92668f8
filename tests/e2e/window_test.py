"""The window under a virtual display: the real program opens its window,
draws the page and keeps to one instance; the probe (the same shell with a
driver inside) calls commands through the real page bridge and shows each
page of a fixture game, at the window's start size and at its minimum size."""
# ctest-resource-lock: game_process
# ctest-resource-lock: loopback_steam_api
import base64
import ctypes
import hashlib
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("KESTRAVA_BIN", "")
BUILD = os.environ.get("KESTRAVA_BUILD_DIR", "")
PROBE = os.path.join(BUILD, "kestrava-window-probe")
# The probe's twin built to ask the loopback Steam Web API.
PROBE_LOOPBACK = os.path.join(BUILD, "kestrava-window-probe-loopback")
PRODUCT = "Kestrava Companion"


def isolated_env(root, display):
    """An environment of the program's own: home, runtime and temporary folders."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("APPDATA", "WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR")}
    for name in ("home", "run", "tmp", "appdata", "steam"):
        os.makedirs(os.path.join(root, name), mode=0o700, exist_ok=True)
    env.update({
        "HOME": os.path.join(root, "home"),
        "XDG_RUNTIME_DIR": os.path.join(root, "run"),
        "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
        "XDG_DATA_HOME": os.path.join(root, "home", ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(root, "home", ".cache"),
        "TMPDIR": os.path.join(root, "tmp"),
        "KESTRAVA_APPDATA": os.path.join(root, "appdata"),
        "KESTRAVA_STEAM": os.path.join(root, "steam"),
        "GDK_BACKEND": "x11",
    })
    if display:
        env["DISPLAY"] = display
    return env


class VirtualDisplay:
    """A display of the tests' own when Xvfb is installed, else DISPLAY."""

    def __init__(self):
        self.proc = None
        self.name = None
        if shutil.which("Xvfb"):
            read_end, write_end = os.pipe()
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            number = b""
            deadline = time.time() + 20
            while not number.endswith(b"\n") and time.time() < deadline:
                ready, _, _ = select.select([read_end], [], [], 1)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
            os.close(read_end)
            if number.strip():
                self.name = ":" + number.decode().strip()
        elif os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def x_tool(display, *args):
    return subprocess.run(list(args), env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=30).stdout


def windows_of(display, pid):
    """Ids of the top-level windows of one process that carry the product's title."""
    tree = x_tool(display, "xwininfo", "-root", "-children")
    found = []
    for match in re.finditer(r"^\s*(0x[0-9a-f]+) \"([^\"]*)\"", tree, re.M):
        window, title = match.groups()
        if title != PRODUCT:
            continue
        props = x_tool(display, "xprop", "-id", window, "_NET_WM_PID", "WM_NORMAL_HINTS")
        if re.search(rf"_NET_WM_PID\(CARDINAL\) = {pid}\b", props) and "minimum size" in props:
            found.append(window)
    return found


def wait_for(predicate, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


class DisplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        if not cls.display.name:
            cls.display.stop()
            raise unittest.SkipTest("no Xvfb and no display")

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kestrava-window-")
        self.env = isolated_env(self.root, self.display.name)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *argv, **kwargs):
        proc = subprocess.Popen(list(argv), env=self.env, **kwargs)
        self.procs.append(proc)
        return proc


def colour_shares(path):
    """Each colour's share of the picture's pixels, by "#RRGGBB"."""
    histogram = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, check=True).stdout
    counts = {}
    for line in histogram.splitlines():
        match = re.search(r"^\s*(\d+):.*?(#[0-9A-Fa-f]{6})", line)
        if match:
            counts[match.group(2).upper()] = counts.get(match.group(2).upper(), 0) + int(match.group(1))
    total = sum(counts.values()) or 1
    return {colour: n / total for colour, n in counts.items()}


def picture_facts(path):
    """Mean brightness, colour count, the share of the page background, size."""
    out = subprocess.run(
        ["convert", path, "-format", "%[fx:mean] %k %w %h\n", "info:"],
        capture_output=True, text=True, check=True).stdout.split()
    mean, colours, width, height = float(out[0]), int(out[1]), int(out[2]), int(out[3])
    return mean, colours, colour_shares(path).get("#17181A", 0), (width, height)


def screenshot(display, window, name):
    path = os.path.join(BUILD or tempfile.gettempdir(), name)
    subprocess.run(["import", "-display", display, "-window", window, path],
                   check=True, timeout=60, capture_output=True)
    return path


def resize_window(display, window, width, height):
    """Resizes a top-level window as a window manager would (Xvfb has none)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open the display " + display)
    try:
        x11.XResizeWindow(connection, int(window, 16), width, height)
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


def press_key(display, window, keysym):
    """Focuses a top-level window and types one key through XTest, as a
    keyboard would (the page sees a trusted key press)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError("cannot open the display " + display)
    try:
        x11.XSetInputFocus(connection, int(window, 16), 1, 0)  # RevertToPointerRoot, CurrentTime
        x11.XSync(connection, 0)
        time.sleep(0.3)
        code = x11.XKeysymToKeycode(connection, x11.XStringToKeysym(keysym.encode()))
        xtst.XTestFakeKeyEvent(connection, code, 1, 0)
        xtst.XTestFakeKeyEvent(connection, code, 0, 0)
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


class ProgramWindowTest(DisplayTest):
    def screenshot(self, window, name):
        return screenshot(self.display.name, window, name)

    picture_facts = staticmethod(picture_facts)

    def test_window_draws_the_page_and_a_second_launch_leaves_one_window(self):
        first = self.start(PROGRAM, "ignored-argument", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        windows = wait_for(lambda: windows_of(self.display.name, first.pid), 60, "the window")
        self.assertEqual(len(windows), 1)
        window = windows[0]

        hints = x_tool(self.display.name, "xprop", "-id", window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 860 by 560", hints)
        self.assertNotIn("maximum size", hints)
        geometry = x_tool(self.display.name, "xwininfo", "-id", window)
        self.assertIn("Width: 1180", geometry)
        self.assertIn("Height: 780", geometry)

        # The page has drawn once its text shows on the dark background.
        def drawn():
            shot = self.screenshot(window, "window-smoke.png")
            mean, colours, background, size = self.picture_facts(shot)
            return (mean, colours, background, size) if colours >= 40 and 0.5 < background < 0.999 else None

        mean, colours, background, size = wait_for(drawn, 60, "the page to draw")
        self.assertEqual(size, (1180, 780))
        self.assertLess(mean, 0.3, "the window is not dark: the page's background is missing")

        second = self.start(PROGRAM, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(second.wait(timeout=30), 0)
        time.sleep(1)
        self.assertIsNone(first.poll(), "the first instance ended")
        self.assertEqual(windows_of(self.display.name, second.pid), [])
        self.assertEqual(windows_of(self.display.name, first.pid), [window])


class ProbeTest(DisplayTest):
    """Runs scripts in the page of the real shell, through the probe."""
    probe_program = PROBE

    def prepare(self):
        """Called before the probe starts: fixtures of a subclass."""

    def setUp(self):
        super().setUp()
        self.prepare()
        self.probe = self.start(self.probe_program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.assertEqual(self.read(), {"ok": "loaded"})

    def read(self):
        ready, _, _ = select.select([self.probe.stdout], [], [], 60)
        if not ready:
            raise AssertionError("the probe did not answer")
        line = self.probe.stdout.readline()
        if not line:
            raise AssertionError("the probe ended")
        return json.loads(line)

    def run_js(self, body):
        self.probe.stdin.write(body.replace("\n", " ") + "\n")
        self.probe.stdin.flush()
        reply = self.read()
        self.assertIn("ok", reply, reply)
        return reply["ok"]

    def invoke(self, name, args="undefined"):
        """The settled promise of one invoke: {ok: value} or {err: value, type}."""
        return self.run_js(
            f"return window.__KESTRAVA__.invoke({json.dumps(name)}, {args})"
            ".then(v => ({ok: v}), e => ({err: e, type: typeof e}));")


class BridgeTest(ProbeTest):
    """Drives the page bridge from inside the page, in the real shell."""

    def test_commands_answer_through_the_bridge(self):
        status = self.invoke("status")
        self.assertIn("ok", status, status)
        self.assertEqual(status["ok"]["version"], "0.1.1")
        self.assertIsNone(status["ok"]["game"])
        self.assertEqual(status["ok"]["data"], os.path.join(self.env["KESTRAVA_APPDATA"], PRODUCT))

    def test_rejections_are_plain_strings_with_the_shell_texts(self):
        cases = [
            ("no_such_command", "{}", "Command no_such_command not found"),
            ("Status", "undefined", "Command Status not found"),
            ("shell:window.close", "{}", "Command shell:window.close not allowed by ACL"),
            ("toggle", "{key: 'local:a', on: 'yes'}", "invalid args `on` for command `toggle`: expected a boolean"),
        ]
        for name, args, text in cases:
            with self.subTest(name=name):
                self.assertEqual(self.invoke(name, args), {"err": text, "type": "string"})

    def test_event_grant_reaches_listeners(self):
        self.run_js("window.__pings = []; return window.__KESTRAVA__.listen('ping', e => window.__pings.push(e.payload))"
                    ".then(() => null);")
        self.assertEqual(self.invoke("shell:event.emit", "{event: 'ping', payload: {n: 1}}"), {"ok": None})
        self.assertEqual(self.run_js("return new Promise(r => setTimeout(() => r(window.__pings), 300));"),
                         [{"n": 1}])

    def test_dropped_paths_arrive_as_data(self):
        paths = ["/home/u/My Mods/a.zip", "/tmp/x'\");alert(1)//<b>.7z", "/srv/ünï/c"]
        self.run_js("window.__drops = []; window.__KESTRAVA__.listen('drop', e => window.__drops.push(e.payload.paths));"
                    "return null;")
        self.probe.stdin.write(json.dumps({"drop": paths}) + "\n")
        self.probe.stdin.flush()
        self.assertEqual(self.read(), {"ok": None})
        self.assertEqual(self.run_js("return new Promise(r => setTimeout(() => r(window.__drops), 300));"), [paths])

    def test_page_stays_on_its_own_origin_under_its_policy(self):
        self.assertEqual(self.run_js("return location.href;"), "kestrava://app/index.html")
        self.assertEqual(self.run_js("try { eval('1'); return 'ran'; } catch (e) { return 'refused'; }"), "refused")
        # The script as the build embeds it: with the build's community host.
        with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
            host = next(line.split("=", 1)[1].strip() for line in cache
                        if line.startswith("KESTRAVA_STEAM_COMMUNITY_HOST:"))
        with open(os.path.join(os.environ["KESTRAVA_SOURCE_DIR"], "ui", "app.js"), "rb") as script:
            served = script.read().replace(b"@KESTRAVA_STEAM_COMMUNITY_HOST@", host.encode())
        digest = base64.b64encode(hashlib.sha256(served).digest()).decode()
        violation = self.run_js(
            "return new Promise(r => { document.addEventListener('securitypolicyviolation',"
            " e => r([e.effectiveDirective, e.originalPolicy]), {once: true});"
            " try { eval('1'); } catch (e) {} });")
        self.assertEqual(violation, [
            "script-src",
            f"default-src 'self'; script-src 'self' 'sha256-{digest}'; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; img-src 'self' data: https:; connect-src ipc: http://ipc.localhost"])
        self.assertEqual(self.run_js("return window.open('https://example.invalid/') === null;"), True)
        for target in ["https://example.invalid/", "file:///etc/hostname", "kestrava://other/index.html"]:
            with self.subTest(target=target):
                self.assertEqual(self.run_js(
                    f"location.href = {json.dumps(target)};"
                    "return new Promise(r => setTimeout(() => r(location.href), 500));"),
                    "kestrava://app/index.html")
        self.assertEqual(self.run_js("return typeof window.__KESTRAVA__.invoke;"), "function")

class ChildEnvironmentTest(ProbeTest):
    """What the window sets for its own drawing stays with it: a program
    that "go" starts (the user's browser) gets the environment the window was
    started with, a value the user had set included."""
    OWN = ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "GTK_OVERLAY_SCROLLING",
           "JSC_useDFGJIT")
    USER_SET = ("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

    def prepare(self):
        for name in self.OWN:
            self.env.pop(name, None)
        self.env[self.USER_SET[0]] = self.USER_SET[1]
        fakebin = os.path.join(self.root, "fakebin")
        self.seen = os.path.join(self.root, "env.txt")
        write(os.path.join(fakebin, "xdg-open"), f'#!/bin/sh\nenv > "{self.seen}.tmp"\nmv "{self.seen}.tmp" "{self.seen}"\n')
        os.chmod(os.path.join(fakebin, "xdg-open"), 0o755)
        self.env["PATH"] = fakebin + os.pathsep + self.env.get("PATH", "")

    def test_a_started_program_gets_the_environment_the_window_was_started_with(self):
        self.assertEqual(self.invoke("go", "{what: 'nexus'}"), {"ok": None})
        wait_for(lambda: os.path.exists(self.seen), 10, "the opener")
        with open(self.seen) as f:
            seen = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        for name in self.OWN:
            self.assertNotIn(name, seen)
        self.assertEqual(seen.get(self.USER_SET[0]), self.USER_SET[1])
        self.assertEqual(seen.get("KESTRAVA_APPDATA"), self.env["KESTRAVA_APPDATA"])


APP_ID = 3712480


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


class PagesTest(ProbeTest):
    """Each page of a fixture game in the real window, at its start size and
    at its minimum size: drawn, with the page's fonts. The Get mods page asks
    the Steamworks test double and a loopback Steam Web API."""
    probe_program = PROBE_LOOPBACK
    SIZES = [(1180, 780), (860, 560)]

    def prepare(self):
        import loopback_https
        steamapps = os.path.join(self.env["KESTRAVA_STEAM"], "steamapps")
        self.game = os.path.join(steamapps, "common", "Loam Vale")
        write(os.path.join(self.game, "loamvale.exe"), b"MZ")
        shutil.copy(os.path.join(BUILD, "fake-steam", "libfake_steam_api_full.so"),
                    os.path.join(self.game, "steam_api64.dll"))
        write(os.path.join(self.game, "fake_steam.json"), json.dumps({"ids": [111, 222, 333], "total": 120}))
        profile = os.path.join(self.env["KESTRAVA_APPDATA"], "Loam Vale", "1001")
        write(os.path.join(profile, "settings.machine.toml"), "volume = 3\n")
        self.mods = mods = {
            "bigrig": 'name = "Big Rig 2"\nauthor = "Ann"\nversion = "1.2"\n',
            "grader": 'name = "Grader Pack"\nauthor = "Jones"\nversion = "0.9"\n',
            "broken": "id = [\n",
            "longname": 'name = "A very long mod name that cannot fit in its row however wide the window is"\n',
        }
        for folder, toml in mods.items():
            write(os.path.join(profile, "mods", folder, "mod.toml"), toml)
        write(os.path.join(profile, "mods", "grader", "tool.exe"), b"MZ")
        write(os.path.join(profile, "kestrava-off", "dozer", "mod.toml"), 'name = "Quiet Dozer"\n')
        write(os.path.join(profile, "saves", "slot1.sav"), "save")
        data = os.path.join(self.env["KESTRAVA_APPDATA"], PRODUCT)
        write(os.path.join(data, "config.json"), json.dumps({"game_dir": self.game, "profile_dir": None}))
        self.to_check = os.path.join(self.root, "to-check")
        write(os.path.join(self.to_check, "mod.toml"), 'name = "Checked Tool"\nauthor = "Me"\n')

        with open(os.path.join(BUILD, "loopback", "endpoints.json")) as f:
            endpoints = json.load(f)
        details = os.path.join(self.root, "details.json")
        entry = lambda id_, title, size: {
            "publishedfileid": str(id_), "result": 1, "consumer_app_id": APP_ID, "title": title,
            "description": "d", "preview_url": "", "file_size": str(size), "time_updated": 1700000000,
            "subscriptions": 12345, "tags": []}
        write(details, json.dumps({"items": {
            "111": entry(111, "Blue Dozer", 2048), "222": entry(222, "Forest Grader with a long title on two lines", 5242880),
            "333": entry(333, "Tipper", 300000000)}}))
        self.api, _ = loopback_https.start(os.path.join(endpoints["dir"], "server.pem"),
                                           os.path.join(endpoints["dir"], "server.key"),
                                           endpoints["steam_api_port"], details)
        self.addCleanup(self.api.server_close)
        self.addCleanup(self.api.shutdown)

    def wait_js(self, condition, what):
        """Polls a page expression until it is truthy; answers its value."""
        reply = self.run_js(
            "return new Promise((resolve) => { const t0 = Date.now(); (function poll() {"
            f" let v; try {{ v = ({condition}); }} catch (e) {{ v = null; }}"
            " if (v) resolve(true); else if (Date.now() - t0 > 30000) resolve(null); else setTimeout(poll, 100);"
            " })(); });")
        self.assertTrue(reply, f"timed out waiting for {what}")
        return reply

    def window(self):
        return wait_for(lambda: windows_of(self.display.name, self.probe.pid), 60, "the window")[0]

    def shoot(self, window, name, size):
        """A screenshot once the page has drawn on its dark background and
        two shots in a row agree (the window's pixels trail the page)."""
        self.run_js("return document.fonts.ready.then(() => new Promise(r =>"
                    " requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));")
        last = [None]

        def drawn():
            path = screenshot(self.display.name, window, name)
            mean, colours, background, got = picture_facts(path)
            pixels = subprocess.run(["convert", path, "-format", "%#", "info:"], capture_output=True,
                                    text=True, check=True).stdout
            steady, last[0] = pixels == last[0], pixels
            if steady and got == size and colours >= 40 and 0.1 < background < 0.999 and mean < 0.3:
                return path
            time.sleep(0.3)
            return None
        return wait_for(drawn, 60, f"{name} to draw")

    def shot_showing(self, window, name, size, point, colour):
        """A screenshot of the given size once it shows the colour at the
        point (the window's pixels trail the page, more so under load)."""
        self.run_js("return document.fonts.ready.then(() => new Promise(r =>"
                    " requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));")
        seen = [None]

        def drawn():
            path = screenshot(self.display.name, window, name)
            facts = subprocess.run(["convert", path, "-format", f"%w %h %[hex:p{{{point[0]},{point[1]}}}]", "info:"],
                                   capture_output=True, text=True, check=True).stdout.split()
            seen[0] = facts
            if facts[:2] == [str(size[0]), str(size[1])] and facts[2][:6].upper() == colour:
                return path
            time.sleep(0.3)
            return None
        try:
            return wait_for(drawn, 60, f"{name} to show {colour} at {point}")
        except AssertionError as error:
            raise AssertionError(f"{error}; last seen {seen[0]}") from None

    def test_each_page_draws_at_both_sizes_with_the_fonts(self):
        window = self.window()
        self.wait_js("document.querySelectorAll('article.mod').length === 5", "the mod list")
        self.assertEqual(self.invoke("sets_save", "{name: 'Road building'}"), {"ok": None})
        self.assertIn("ok", self.invoke("backup_make"))
        mods = self.mods
        pages = [
            ("mods", "My mods", "document.querySelectorAll('article.mod').length === 5"),
            ("get", "Get mods", "document.querySelectorAll('article.card').length === 3"),
            ("sets", "Collections", "[...document.querySelectorAll('.panel h2')].some(e => e.textContent === 'Road building')"),
            ("check", "Check a mod", "[...document.querySelectorAll('.panel h2')].some(e => e.textContent === 'Checked Tool')"),
            ("game", "Game", "document.querySelector('p.version') && document.querySelector('.panel .stack button')"),
        ]
        for width, height in self.SIZES:
            if (width, height) != self.SIZES[0]:
                resize_window(self.display.name, window, width, height)
            self.wait_js(f"innerWidth === {width} && innerHeight === {height}", f"the page at {width}x{height}")
            for key, title, ready in pages:
                with self.subTest(page=title, size=(width, height)):
                    self.run_js("const b = [...document.querySelectorAll('#nav button')]"
                                f".find(e => e.textContent.startsWith({json.dumps(title)})); b.click(); return null;")
                    self.wait_js(f"document.querySelector('#main h1').textContent === {json.dumps(title)}", title)
                    if key == "check" and (width, height) == self.SIZES[0]:
                        self.probe.stdin.write(json.dumps({"drop": [self.to_check]}) + "\n")
                        self.probe.stdin.flush()
                        self.assertEqual(self.read(), {"ok": None})
                    self.wait_js(ready, title + " content")
                    path = self.shoot(window, f"page-{key}-{width}x{height}.png", (width, height))
                    if key == "mods":
                        # The rows of the list are drawn on their panel colour.
                        self.assertGreater(colour_shares(path).get("#202226", 0), 0.05, "the mod list is drawn")
                        # A name too long for its row ends in an ellipsis and shows whole in its tooltip.
                        cut = self.run_js(
                            "const e = [...document.querySelectorAll('article.mod h3')].find(e => e.title.startsWith('A very'));"
                            " return [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow, e.title];")
                        if width == 860:
                            self.assertEqual(cut, [True, "ellipsis", mods["longname"][8:-2]])
                    if key == "get":
                        columns = self.run_js("return getComputedStyle(document.querySelector('.grid'))"
                                              ".gridTemplateColumns.split(' ').map(parseFloat);")
                        self.assertGreaterEqual(len(columns), 1)
                        self.assertTrue(all(c >= 220 for c in columns), columns)
                    # The page area's spacing follows the window's width.
                    padding = self.run_js("return getComputedStyle(document.querySelector('#main')).paddingLeft;")
                    self.assertEqual(padding, "30px" if width > 980 else "20px")
        faces = self.run_js("return document.fonts.ready.then(() => [...document.fonts]"
                            ".map(f => [f.family.replace(/[\"']/g, ''), f.weight, f.status]));")
        self.assertEqual(sorted(faces), [
            ["Barlow", "400", "loaded"], ["Barlow", "500", "loaded"], ["Barlow", "600", "loaded"],
            ["Barlow Semi", "600", "loaded"], ["Barlow Semi", "700", "loaded"]])


    def test_space_on_a_switch_keeps_the_focus_on_it(self):
        window = self.window()
        self.wait_js("document.querySelectorAll('article.mod').length === 5", "the mod list")
        self.run_js("document.getElementById('s-local:bigrig').focus(); return null;")
        press_key(self.display.name, window, "space")
        self.wait_js("document.querySelector('article.mod.off h3[title=\"Big Rig 2\"]')", "the mod switched off")
        self.wait_js("document.activeElement && document.activeElement.id === 's-local:bigrig'"
                     " && !document.activeElement.disabled", "the focus back on the switch")
        profile = os.path.join(self.env["KESTRAVA_APPDATA"], "Loam Vale", "1001")
        self.assertTrue(os.path.exists(os.path.join(profile, "kestrava-off", "bigrig", "mod.toml")))

    def test_the_add_dialog_with_six_found_mods_keeps_its_action_row_in_view(self):
        import zipfile
        window = self.window()
        self.wait_js("document.querySelectorAll('article.mod').length === 5", "the mod list")
        zip_path = os.path.join(self.root, "six.zip")
        with zipfile.ZipFile(zip_path, "w") as z:
            for i in range(1, 7):
                z.writestr(f"mod{i}/mod.toml", f'name = "Mod {i}"\nauthor = "Someone"\nversion = "1.{i}"\n')
                z.writestr(f"mod{i}/tool.exe", "MZ")  # each row then carries its warning line
        for width, height in self.SIZES:
            with self.subTest(size=(width, height)):
                if (width, height) != self.SIZES[0]:
                    resize_window(self.display.name, window, width, height)
                self.wait_js(f"innerWidth === {width} && innerHeight === {height}", f"the page at {width}x{height}")
                self.probe.stdin.write(json.dumps({"drop": [zip_path]}) + "\n")
                self.probe.stdin.flush()
                self.assertEqual(self.read(), {"ok": None})
                self.wait_js("document.querySelectorAll('#dlg .pickrow').length === 6", "six found mods")
                box = self.run_js(
                    "const b = [...document.querySelectorAll('#dlg button')].find(e => e.textContent === 'Add to game');"
                    " const r = b.getBoundingClientRect(); const hit = document.elementFromPoint("
                    "r.left + r.width / 2, r.top + r.height / 2);"
                    " return [r.left, r.top, r.right, r.bottom, hit === b || b.contains(hit)];")
                left, top, right, bottom, uncovered = box
                self.assertTrue(uncovered and top >= 0 and bottom <= height, box)
                # In the screenshot the button's top edge is drawn in its yellow.
                self.shot_showing(window, f"page-add-{width}x{height}.png", (width, height),
                                  (int((left + right) / 2), int(top + 4)), "E29A17")
                self.run_js("document.getElementById('dlg').close(); return null;")


class NoDisplayTest(unittest.TestCase):
    def test_window_mode_without_a_display_fails_to_start(self):
        root = tempfile.mkdtemp(prefix="kestrava-window-")
        try:
            done = subprocess.run([PROGRAM], env=isolated_env(root, None), capture_output=True, text=True,
                                  timeout=60)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn("Kestrava Companion could not start", done.stderr)

    def test_window_mode_without_its_shell_module_fails_to_start(self):
        # The window shell is found beside the executable, never on the
        # library path: a lone copy of the program cannot start its window.
        root = tempfile.mkdtemp(prefix="kestrava-window-")
        try:
            lone = os.path.join(root, "alone", "kestrava-companion")
            os.makedirs(os.path.dirname(lone))
            shutil.copy2(PROGRAM, lone)
            env = isolated_env(root, None)
            env["LD_LIBRARY_PATH"] = os.path.dirname(PROGRAM)
            done = subprocess.run([lone], env=env, capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn("Kestrava Companion could not start", done.stderr)
        self.assertIn(os.path.join(root, "alone", "kestrava-shell.so"), done.stderr)

    def test_window_mode_without_its_own_path_never_searches_the_library_path(self):
        # With /proc hidden the program cannot tell where it lies; the shell
        # on the library path must not be taken in its place.
        if not shutil.which("unshare"):
            self.skipTest("unshare is not installed")
        root = tempfile.mkdtemp(prefix="kestrava-window-")
        try:
            env = isolated_env(root, None)
            env["LD_LIBRARY_PATH"] = os.path.dirname(PROGRAM)
            done = subprocess.run(
                ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                 'mount -t tmpfs none /proc || exit 200; exec "$0"', PROGRAM],
                env=env, capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        if done.returncode == 200 or "unshare:" in done.stderr:
            self.skipTest("no mount namespace here: " + done.stderr.strip())
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertEqual(done.stderr, "Kestrava Companion could not start: the program's own folder is unknown\n")

    def test_window_module_without_its_entry_fails_to_start(self):
        # A shared library of the tests' own that exports no window entry
        # stands in for the shell module beside a copy of the program.
        root = tempfile.mkdtemp(prefix="kestrava-window-")
        try:
            lone = os.path.join(root, "alone", "kestrava-companion")
            os.makedirs(os.path.dirname(lone))
            shutil.copy2(PROGRAM, lone)
            module = os.path.join(root, "alone", "kestrava-shell.so")
            shutil.copy2(os.path.join(BUILD, "fake-steam", "libfake_steam_api_full.so"), module)
            done = subprocess.run([lone], env=isolated_env(root, None), capture_output=True, text=True,
                                  timeout=60)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertEqual(done.stderr, f"Kestrava Companion could not start: {module} has no window entry\n")


if __name__ == "__main__":
    unittest.main()
