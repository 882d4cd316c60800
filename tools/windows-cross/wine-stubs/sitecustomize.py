"""Start-up of the Windows interpreter in the wine leg only (tools/windows.sh).

Wine lacks two things the tests would otherwise touch, so this leg stands
in for them; nothing here is used on a real Windows machine:
- WMI: platform.uname() asks Windows through _wmi, which aborts the process
  under wine (an unimplemented propsys call); blocked, platform falls back
  to its other source.
- Tk: the embeddable CPython ships without tkinter; the stub package beside
  this file gives the strategy's imports something to bind, and the tests
  replace what a run calls with their own fakes.
"""

import sys

sys.modules["_wmi"] = None
