"""What the Python integration tests share: waiting on conditions (waiting), fake desktop
services on the private session bus (desktop), starting and watching the real program
(programs) and local HTTP servers (servers).

The tests run inside tests/support/private-desktop; CMake's zelvar_desktop_test() puts this
folder on PYTHONPATH."""
