# "Mit Tresolin verschlüsseln" / "... entschlüsseln" in Nautilus' menu for selected files.
# Loaded by python3-nautilus from /usr/share/nautilus-python/extensions; both open the window
# with the files selected.
import subprocess

from gi.repository import GObject, Nautilus


class TresolinMenu(GObject.GObject, Nautilus.MenuProvider):
    def _open(self, _item, files):
        paths = [f.get_location().get_path() for f in files]
        subprocess.Popen(["tresolin", "--"] + [p for p in paths if p])

    def get_file_items(self, *args):
        # Nautilus 43 passes (files), older versions (window, files).
        files = args[-1]
        if not files or any(f.is_directory() or f.get_uri_scheme() != "file" for f in files):
            return []
        items = []
        for name, label in (("encrypt", "Mit Tresolin verschlüsseln"),
                            ("decrypt", "Mit Tresolin entschlüsseln")):
            item = Nautilus.MenuItem(name="Tresolin::" + name, label=label)
            item.connect("activate", self._open, files)
            items.append(item)
        return items
