"""End-to-end harness for Mirvane: a real X display, a real window manager, the real program."""
