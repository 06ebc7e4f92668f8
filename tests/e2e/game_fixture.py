"""A fixture game for end-to-end tests: a Steam library holding Loam Vale,
one profile with its own mods, a Workshop folder with its state file, and
loader mods as folders and ZIP files. Paths follow the real layout, so game
discovery finds everything from the configured game folder."""
import json
import os
import zipfile

APP_ID = os.environ.get("KESTRAVA_STEAM_APP_ID", "3712480")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, **({} if isinstance(data, bytes) else {"encoding": "utf-8", "newline": ""})) as out:
        out.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_zip(path, entries):
    """entries: (name, bytes or text) pairs, written in this order; names as given."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), content)


def tree_bytes(folder):
    total = 0
    for base, _, files in os.walk(folder):
        for name in files:
            total += os.path.getsize(os.path.join(base, name))
    return total


class FixtureGame:
    """The folders of one game under an Invoker's root (not yet configured)."""

    def __init__(self, invoker, profile_name="1"):
        self.k = invoker
        steamapps = os.path.join(invoker.steam, "steamapps")
        self.dir = os.path.join(steamapps, "common", "Loam Vale")
        self.workshop = os.path.join(steamapps, "workshop", "content", APP_ID)
        self.state_file = os.path.join(steamapps, "workshop", f"appworkshop_{APP_ID}.acf")
        self.profile = os.path.join(invoker.appdata, "Loam Vale", profile_name)
        self.data = os.path.join(invoker.appdata, "Kestrava Companion")
        self.settings = os.path.join(self.profile, "settings.machine.toml")
        write(os.path.join(self.dir, "loamvale.exe"), b"MZ")
        os.makedirs(self.profile, exist_ok=True)

    def configure(self):
        """Points config.json at the game folder, as "set_game_folder" would."""
        write(os.path.join(self.data, "config.json"),
              json.dumps({"game_dir": self.dir, "profile_dir": None}, indent=2))

    def local(self, *parts):
        return os.path.join(self.profile, "mods", *parts)

    def off(self, *parts):
        return os.path.join(self.profile, "kestrava-off", *parts)

    def item(self, *parts):
        return os.path.join(self.workshop, *parts)

    def loader(self, *parts):
        return os.path.join(self.dir, "mods", *parts)

    def subscribe(self, items):
        """items: {item id: subscribedby value}."""
        rows = "".join(f'\t\t"{item}"\n\t\t{{\n\t\t\t"subscribedby"\t\t"{by}"\n\t\t}}\n'
                       for item, by in items.items())
        write(self.state_file, f'"AppWorkshop"\n{{\n\t"appid"\t\t"{APP_ID}"\n'
                               f'\t"WorkshopItemDetails"\n\t{{\n{rows}\t}}\n}}\n')

    def run_log(self, name, text):
        write(os.path.join(self.profile, "log", name), text)
