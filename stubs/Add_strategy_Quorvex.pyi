# Type stubs for the Add_strategy_Quorvex installer module.
from typing import Any
import os as os
import sys as sys

def add_code_after_line(file_path: Any, code_to_add: Any, target_line: Any) -> None: ...

code1: str
base_path: str
file_path_html: str
