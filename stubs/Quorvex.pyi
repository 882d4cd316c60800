# Type stubs for the Quorvex strategy module.
import types
from collections.abc import Iterable
from datetime import datetime as datetime
from typing import Any, Literal

Spinwright: types.ModuleType
np: types.ModuleType
time: types.ModuleType
random: types.ModuleType
Trendpane: types.ModuleType
os: types.ModuleType
tk: types.ModuleType
json: types.ModuleType
messagebox: types.ModuleType
simpledialog: types.ModuleType
test: int

def get_corners_bet(result: object, /) -> list[Any] | None: ...
def get_winning_corners(result: object, /) -> list[int]: ...
def get_winning_corners_from_list(corner_ids: Iterable[object], /) -> list[int]: ...
def get_splits_bet(result: Any, /) -> Any: ...
def get_winning_streets(result: object, /) -> list[int]: ...
def get_winning_numbers(result: object, /) -> list[Any]: ...
def Quorvex_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    number: object,
    to_addr: Any,
    version: Any,
    liveStats: object,
) -> None: ...
def Quorvex_Simulator(
    base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any
) -> Literal["yes", "no"]: ...
def Quorvex_Percentage(
    base_unit: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    username: object,
    already_checked: object,
) -> float: ...
def Quorvex_Optimal_Base_Unit(
    casino: Any,
    table: Any,
    currency: Any,
    initial_balance: Any,
    goal: Any,
    max_loss: Any,
    username: object,
) -> tuple[Any, Any]: ...
