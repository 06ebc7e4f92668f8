"""The window under a virtual display: the real program opens its window,
draws the page and keeps to one instance; the probe (the same shell with a
driver inside) calls commands through the real page bridge."""
import base64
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
PROBE = os.path.join(os.environ.get("KESTRAVA_BUILD_DIR", ""), "kestrava-window-probe")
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


class ProgramWindowTest(DisplayTest):
    def screenshot(self, window, name):
        path = os.path.join(os.environ.get("KESTRAVA_BUILD_DIR", self.root), name)
        subprocess.run(["import", "-display", self.display.name, "-window", window, path],
                       check=True, timeout=60, capture_output=True)
        return path

    @staticmethod
    def picture_facts(path):
        """Mean brightness, colour count, and the share of the page background."""
        out = subprocess.run(
            ["convert", path, "-format", "%[fx:mean] %k %w %h\n", "info:"],
            capture_output=True, text=True, check=True).stdout.split()
        mean, colours, width, height = float(out[0]), int(out[1]), int(out[2]), int(out[3])
        histogram = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"],
                                   capture_output=True, text=True, check=True).stdout
        background = 0
        for line in histogram.splitlines():
            if "#17181A" in line.upper():
                background = int(line.split(":")[0])
        return mean, colours, background / (width * height), (width, height)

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


class BridgeTest(DisplayTest):
    """Drives the page bridge from inside the page, in the real shell."""

    def setUp(self):
        super().setUp()
        self.probe = self.start(PROBE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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
        with open(os.path.join(os.environ["KESTRAVA_SOURCE_DIR"], "ui", "app.js"), "rb") as script:
            digest = base64.b64encode(hashlib.sha256(script.read()).digest()).decode()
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


if __name__ == "__main__":
    unittest.main()
