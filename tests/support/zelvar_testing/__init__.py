"""What the Python integration tests share: waiting on conditions (waiting), fake desktop
services on the private session bus (desktop), starting and watching the real program
(programs), local HTTP servers (servers), a page the test drives through a local server
(driven_page), and what the X11 window tests share: the recording server beside this package,
a dashboard page and a test case with its own HOME (window_tests).

The tests run inside tests/support/private-desktop; CMake's zelvar_desktop_test() puts this
folder on PYTHONPATH."""
