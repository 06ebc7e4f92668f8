"""The Workshop commands end to end: kestrava-invoke-loopback (the runner
built to ask a loopback Steam Web API and to trust the test authority made
with the build) starts itself as the Steam child process, which loads the
test double of the Steamworks library from a fixture game folder."""
# ctest-resource-lock: loopback_steam_api
import json
import os
import shutil
import tempfile
import unittest

import loopback_https
from invoke import Invoker

BUILD = os.environ["KESTRAVA_BUILD_DIR"]
APP_ID = 3712480
NOT_FOUND = "Loam Vale was not found. Set its folder on the Game page."


def fake_library(variant="full"):
    return os.path.join(BUILD, "fake-steam", f"libfake_steam_api_{variant}.so")


def details_entry(item_id, **extra):
    entry = {"publishedfileid": str(item_id), "result": 1, "consumer_app_id": APP_ID,
             "title": f"Item {item_id}", "description": "d", "preview_url": "https://p/x.jpg",
             "file_size": "2048", "time_updated": 1700000000, "subscriptions": 5,
             "tags": [{"tag": "Machines"}]}
    entry.update(extra)
    return entry


class SteamApiServer:
    """The loopback Steam Web API on the port the runner was built for."""

    def __init__(self):
        with open(os.path.join(BUILD, "loopback", "endpoints.json")) as f:
            endpoints = json.load(f)
        self.dir = tempfile.mkdtemp(prefix="kestrava-steam-api-")
        self.details = os.path.join(self.dir, "details.json")
        self.log = os.path.join(self.dir, "details.log")
        cert = os.path.join(endpoints["dir"], "server.pem")
        key = os.path.join(endpoints["dir"], "server.key")
        self.server, _ = loopback_https.start(cert, key, endpoints["steam_api_port"], self.details, self.log)

    def script(self, items=None, **other):
        with open(self.details, "w") as f:
            json.dump({"items": {str(k): v for k, v in (items or {}).items()}, **other}, f)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


class WorkshopFixture(unittest.TestCase):
    """A loopback runner, a game folder and the loopback Steam Web API; use_steam
    puts the Steamworks test double into the game."""

    @classmethod
    def setUpClass(cls):
        cls.api = SteamApiServer()

    @classmethod
    def tearDownClass(cls):
        cls.api.close()

    def setUp(self):
        self.k = Invoker(program=os.path.join(BUILD, "kestrava-invoke-loopback"))
        self.game = os.path.join(self.k.root, "game")
        os.makedirs(self.game)
        open(os.path.join(self.game, "loamvale.exe"), "w").close()
        self.api.script()
        if os.path.exists(self.api.log):
            os.remove(self.api.log)

    def tearDown(self):
        self.k.close()

    def use_steam(self, variant="full", **script):
        shutil.copy(fake_library(variant), os.path.join(self.game, "steam_api64.dll"))
        with open(os.path.join(self.game, "fake_steam.json"), "w") as f:
            json.dump(script, f)
        data = os.path.join(self.k.appdata, "Kestrava Companion")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"game_dir": self.game, "profile_dir": None}, f)


class WorkshopTest(WorkshopFixture):
    def steam_log(self, fn=None):
        path = os.path.join(self.game, "fake_steam.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            entries = [json.loads(line) for line in f]
        os.remove(path)
        return [e for e in entries if fn is None or e["fn"] == fn]

    def require_game(self):
        # Game discovery reads config.json; without it no Workshop command runs,
        # and every test below would only show that.
        reply = self.k.call("browse", sort="popular", search="", page=1)
        self.assertNotEqual(reply.get("error"), NOT_FOUND, "game discovery did not find the game config.json names")
        self.steam_log()

    def test_browse_sends_each_sort_and_search_and_answers_details(self):
        self.use_steam(ids=[111, 222, 333], total=87)
        self.require_game()
        self.api.script({111: details_entry(111), 222: details_entry(222, banned=True),
                         333: details_entry(333, title="Dozer")})
        cases = [
            ("popular", "", 2, 12, False, None),
            ("trending", "", 1, 3, True, None),
            ("new", "", 1, 1, False, None),
            ("updated", "", 3, 19, False, None),
            ("trending", "  blue dozer \u3000", 1, 11, False, "blue dozer"),
            ("new", "   ", 1, 1, False, None),
            ("popular", "a; rm -rf x $(echo hi) `id` \"q\"", 1, 11, False,
             "a; rm -rf x $(echo hi) `id` \"q\""),
        ]
        for sort, search, page, query_type, trend, text in cases:
            with self.subTest(sort=sort, search=search, page=page):
                answer = self.k.ok("browse", sort=sort, search=search, page=page)
                self.assertEqual(answer["total"], 87)
                self.assertEqual([item["id"] for item in answer["items"]], ["111", "333"])
                created = self.steam_log("CreateQueryAllUGCRequestPage")
                self.assertEqual(len(created), 1)
                self.assertEqual(created[0]["query_type"], query_type)
                self.assertEqual(created[0]["page"], page if page else 1)
                self.assertEqual(created[0]["creator"], APP_ID)
                self.assertEqual(created[0]["consumer"], APP_ID)
        self.assertEqual(answer["items"][1], {
            "id": "333", "title": "Dozer", "description": "d", "preview": "https://p/x.jpg",
            "bytes": 2048, "updated": 1700000000, "subscribers": 5, "tags": ["Machines"]})
        form = dict(self.api.requests()[-1]["form"])
        self.assertEqual(form, {"itemcount": "3", "publishedfileids[0]": "111",
                                "publishedfileids[1]": "222", "publishedfileids[2]": "333"})

    def test_browse_logs_search_text_and_trend_days(self):
        self.use_steam(ids=[], total=0)
        self.require_game()
        self.k.ok("browse", sort="trending", search="", page=1)
        log = self.steam_log()
        self.assertEqual([e["days"] for e in log if e["fn"] == "SetRankedByTrendDays"], [7])
        self.assertEqual([e for e in log if e["fn"] == "SetSearchText"], [])
        self.k.ok("browse", sort="trending", search=" $HOME | cat ", page=1)
        log = self.steam_log()
        self.assertEqual([e["text"] for e in log if e["fn"] == "SetSearchText"], ["$HOME | cat"])
        self.assertEqual([e for e in log if e["fn"] == "SetRankedByTrendDays"], [])
        # Zero characters are dropped, not the text after them.
        self.k.ok("browse", sort="new", search="blue\u0000 dozer\u0000", page=1)
        self.assertEqual([e["text"] for e in self.steam_log("SetSearchText")], ["blue dozer"])

    def test_browse_with_no_ids_asks_no_details(self):
        self.use_steam(ids=[], total=12)
        self.require_game()
        self.assertEqual(self.k.ok("browse", sort="popular", search="", page=1), {"total": 12, "items": []})
        self.assertEqual(self.api.requests(), [])

    def test_browse_details_failure_is_the_error(self):
        self.use_steam(ids=[5], total=1)
        self.require_game()
        self.api.script(status=500)
        error = self.k.error("browse", sort="popular", search="", page=1)
        self.assertTrue(error.startswith("Could not reach Steam. Check your connection and try again.: "), error)

    def test_child_starts_as_the_game(self):
        self.use_steam(ids=[], total=0)
        self.require_game()
        self.k.ok("browse", sort="popular", search="", page=1)
        init = self.steam_log("SteamAPI_InitFlat")
        self.assertEqual(init, [{"fn": "SteamAPI_InitFlat", "SteamAppId": str(APP_ID),
                                 "SteamGameId": str(APP_ID)}])

    def test_subscribe_waits_for_the_download(self):
        self.use_steam(item_states=[32, 16, 16, 4])
        self.require_game()
        with open(os.path.join(BUILD, "loopback", "endpoints.json")) as f:
            community = json.load(f)["community_host"]
        link = f"https://{community}/sharedfiles/filedetails/?id=4242&searchtext="
        self.assertEqual(self.k.ok("subscribe", id=link), {"id": 4242, "installed": True})
        log = self.steam_log()
        self.assertEqual([e["item"] for e in log if e["fn"] == "SubscribeItem"], [4242])
        self.assertEqual(len([e for e in log if e["fn"] == "GetItemState"]), 4)
        # The child frees the library after shutting Steam down, before it ends.
        self.assertEqual([e["fn"] for e in log[-2:]], ["SteamAPI_Shutdown", "library unloaded"])

    def test_subscribe_refusal_and_bad_ids(self):
        self.use_steam(subscribe_result=2)
        self.require_game()
        self.assertEqual(self.k.error("subscribe", id="77"), "Steam would not subscribe to this item (code 2).")
        self.assertEqual(self.k.error("subscribe", id="not a link"),
                         "Paste a Steam Workshop link, or the number from the end of one.")

    def test_unsubscribe_is_refused_while_the_game_runs(self):
        self.use_steam()
        self.require_game()
        self.k.start_game()
        try:
            self.assertEqual(self.k.error("unsubscribe", id="9"),
                             "Loam Vale is running. Close the game first, then try again.")
            # The id is read first.
            self.assertEqual(self.k.error("unsubscribe", id="steam://x/"),
                             "There is no item number in that link.: cannot parse integer from empty string")
            # Subscribing is not refused.
            self.assertEqual(self.k.ok("subscribe", id="9"), {"id": 9, "installed": True})
        finally:
            self.k.stop_games()
        self.steam_log()
        self.assertEqual(self.k.ok("unsubscribe", id="9"), {"id": 9, "installed": False})
        self.assertEqual([e["item"] for e in self.steam_log("UnsubscribeItem")], [9])

    def test_a_child_that_prints_nothing(self):
        self.use_steam(exit_in_init=True)
        self.require_game()
        self.assertEqual(self.k.error("subscribe", id="1"), "Steam did not answer.")

    def test_an_answer_nested_without_end_is_no_answer(self):
        deep = 100000
        self.use_steam(answer_in_init='{"ok":' + "[" * deep + "]" * deep + "}\n")
        self.require_game()
        self.assertEqual(self.k.error("subscribe", id="1"), "Steam did not answer.")
        self.assertEqual(self.k.error("unsubscribe", id="1"), "Steam did not answer.")
        # The window process lives on and answers the next command.
        self.use_steam(subscribe_result=1, item_states=[4])
        self.assertEqual(self.k.ok("subscribe", id="9"), {"id": 9, "installed": True})

    def test_child_errors_reach_the_command(self):
        self.use_steam(init=1, init_error="No Steam client")
        self.require_game()
        self.assertEqual(self.k.error("subscribe", id="1"),
                         "Steam did not answer. Make sure Steam is open and signed in to the account "
                         "that owns Loam Vale. (No Steam client)")
        os.remove(os.path.join(self.game, "steam_api64.dll"))
        self.assertEqual(self.k.error("browse", sort="popular", search="", page=1),
                         "Loam Vale's Steam file is missing. Verify the game's files in Steam.")

    def test_lookup_needs_no_game(self):
        self.api.script({42: details_entry(42), 43: details_entry(43, consumer_app_id=APP_ID + 1)})
        self.assertEqual(self.k.ok("lookup", link=" 42 ")["title"], "Item 42")
        self.assertEqual(self.k.ok("lookup", link="steam://url/CommunityFilePage/42")["id"], "42")
        self.assertEqual(self.k.error("lookup", link="43"), "Steam has no Loam Vale item at that link.")
        self.assertEqual(self.k.error("lookup", link="44"), "Steam has no Loam Vale item at that link.")
        self.assertEqual(self.k.error("lookup", link="steam:42"),
                         "Paste a Steam Workshop link, or the number from the end of one.")

    def test_no_game_known(self):
        for cmd, args in [("browse", {"sort": "new", "search": "", "page": 1}), ("subscribe", {"id": "1"}),
                          ("unsubscribe", {"id": "1"})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.k.error(cmd, **args), NOT_FOUND)


class ProductBuildTest(unittest.TestCase):
    """The ordinary runner answers the Steam child mode too, with its own
    endpoints: it never reaches the loopback server."""

    def test_runner_answers_the_steam_child_mode(self):
        import subprocess
        done = subprocess.run([os.environ["KESTRAVA_INVOKE"], "--steam-helper"], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout,
                         '{"error":"Loam Vale\'s Steam file is missing. Verify the game\'s files in Steam."}\n')
        self.assertEqual(done.stderr, "")


if __name__ == "__main__":
    unittest.main()
