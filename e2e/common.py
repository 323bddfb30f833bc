"""What every window test shares: the program's path, a session per test class, scratch space."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mirvane_e2e import png  # noqa: E402
from mirvane_e2e.inspector import Inspector  # noqa: E402
from mirvane_e2e.session import App, Display  # noqa: E402
from mirvane_e2e.ui import Ui  # noqa: E402


def program():
    path = os.environ.get("MIRVANE_APP", "")
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"MIRVANE_APP does not name the built program ({path!r}); build the host first")
    return path


class WindowTest(unittest.TestCase):
    """One display, one running program and one scratch folder for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="mirvane-e2e-")
        cls.display = Display()
        cls.display.__enter__()
        cls.app = App(cls.display, program(), cwd=cls.scratch)
        try:
            cls.app.start()
            cls.page = Inspector("127.0.0.1", cls.app.port).connect()
            cls.page.wait_for("document.readyState === 'complete' && !!document.getElementById('open-btn')",
                              timeout=30, what="the page to load")
            cls.ui = Ui(cls.app, cls.page)
        except BaseException:
            cls._end()
            raise

    @classmethod
    def _end(cls):
        page = getattr(cls, "page", None)
        if page:
            page.close()
        cls.app.stop()
        cls.display.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        cls._end()

    def write_png(self, name, img, **kw):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(png.encode(img, **kw))
        return path

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, exist_ok=True)
        return path

    def assertSameImage(self, actual, expected, what):
        diff = expected.first_difference(actual)
        self.assertIsNone(diff, f"{what}: {diff}")
