"""A plain-Python model of the betting progression, the simulated run, the
success-rate estimate and the base-unit search, used by the tests as the
oracle for the module.

Everything is literal Python on purpose: amounts go through the built-in
operators and round(x, 2), lists through list methods, so int and float
semantics are Python's own. The geometry functions and the draw are
parameters so that the tests can feed the model exactly what they feed the
module (scripted draws, rebound geometry).

The model also carries the module's refusals: a base_unit that is a number
(numbers.Number) and NaN, not above 0 or below 0.005 (a Decimal compared
with Decimal("0.005"), a Fraction with Fraction(1, 200)), and an amount that
is a NaN number, raise ValueError before anything else; any other object is
left to fail as the run itself makes it fail. The search leaves refused
candidates out, and raises ValueError when no other is left. A simulated
run stops with RuntimeError after SPIN_LIMIT spins.
"""

import decimal
import fractions
import importlib
import numbers
import random as _random

SPIN_LIMIT = 10_000_000
REPETITIONS = 1000
PROBABILITY_LINE = "Please wait while calculating the probability ..."
OPTIMAL_LINE = "Please wait while calculating the optimal base unit ..."

GEOMETRY_NAMES = (
    "get_corners_bet",
    "get_winning_corners",
    "get_winning_corners_from_list",
    "get_splits_bet",
    "get_winning_streets",
    "get_winning_numbers",
)


def _module():
    return importlib.import_module("Quorvex")


class ModuleGeometry:
    """The module's geometry names, looked up at every call as the module
    itself does, so rebinding one in Quorvex changes the model too."""

    def __getattr__(self, name):
        if name not in GEOMETRY_NAMES:
            raise AttributeError(name)
        return getattr(_module(), name)


class TableGeometry:
    """An independent copy of the table geometry for spin results 0 to 36,
    to check the model against something other than the module."""

    GRID = [[3 * j + 3 - i for j in range(12)] for i in range(3)]

    @staticmethod
    def get_corners_bet(result):
        fixed = {0: [0], 1: [0, 1], 2: [0, 1, 2], 3: [0, 2], 34: [31], 35: [31, 32], 36: [32]}
        if result in fixed:
            return list(fixed[result])
        if 5 <= result <= 32 and result % 3 == 2:
            return [result - 4, result - 3, result - 1, result]
        if 4 <= result <= 31 and result % 3 == 1:
            return [result - 3, result]
        if 6 <= result <= 33 and result % 3 == 0:
            return [result - 4, result - 1]
        return None

    @classmethod
    def get_winning_corners(cls, result):
        if result == 0:
            return [0, 1, 2, 3]
        if not 1 <= result <= 36:
            return []
        g = cls.GRID
        out = []
        for i in range(3):
            for j in range(12):
                if g[i][j] != result:
                    continue
                tops = []
                if i < 2 and j < 11:
                    tops.append((i, j))
                if i < 2 and j > 0:
                    tops.append((i, j - 1))
                if i > 0 and j < 11:
                    tops.append((i - 1, j))
                if i > 0 and j > 0:
                    tops.append((i - 1, j - 1))
                for a, b in tops:
                    out += [g[a][b], g[a][b + 1], g[a + 1][b], g[a + 1][b + 1]]
                break
        return out

    @staticmethod
    def get_winning_corners_from_list(corner_ids):
        taken, out = set(), []
        for item in corner_ids:
            v = int(item)
            if v == 0:
                corner = (0, 1, 2, 3)
            elif 1 <= v <= 32 and v % 3 != 0:
                corner = (v, v + 1, v + 3, v + 4)
            else:
                continue
            if corner not in taken:
                taken.add(corner)
                out += corner
        return out

    @staticmethod
    def get_splits_bet(result):
        return (result - 1) // 3 + 1 if result != 0 else 0

    @staticmethod
    def get_winning_streets(result):
        if not 1 <= result <= 36:
            return []
        start = ((result - 1) // 3) * 3 + 1
        return [start, start + 1, start + 2]

    @classmethod
    def get_winning_numbers(cls, result):
        return cls.get_winning_streets(result) + cls.get_winning_corners(result)


def stock_randint(a, b):
    # looked up at each draw, so seeding or rebinding random takes effect
    return _random.randint(a, b)


def _is_number(x):
    return issubclass(type(x), numbers.Number)


def _holds(test):
    try:
        return bool(test())
    except TypeError:  # a number without an order, such as a complex
        return False


def smallest_base_unit(base_unit):
    """0.005 as the base unit's type holds it exactly."""
    if isinstance(base_unit, decimal.Decimal):
        return decimal.Decimal("0.005")
    if isinstance(base_unit, fractions.Fraction):
        return fractions.Fraction(1, 200)
    return 0.005


def _is_nan(x):
    if isinstance(x, decimal.Decimal):
        return x.is_nan()  # a signalling NaN raises when compared, even with itself
    return _holds(lambda: x != x)


def _value(x):
    """The number x holds, as its base type: the refusals judge the value and
    run no method that a subclass redefines."""
    if isinstance(x, bool):
        return x
    if isinstance(x, int):
        return int.__int__(x)
    if isinstance(x, float):
        return float.__float__(x)
    if isinstance(x, decimal.Decimal):
        return decimal.Decimal(x)
    if isinstance(x, fractions.Fraction):
        return fractions.Fraction(x.numerator, x.denominator)
    return x


def refused_base_unit(base_unit):
    base_unit = _value(base_unit)
    return _is_number(base_unit) and (
        _is_nan(base_unit) or _holds(lambda: base_unit <= 0)
        or _holds(lambda: base_unit < smallest_base_unit(base_unit)))


def check_amounts(base_unit, initial_balance, goal, max_loss):
    """The refusal that precedes everything in the simulator and the estimate."""
    if refused_base_unit(base_unit):
        raise ValueError(
            f"base_unit must be a number of at least 0.005, and {_value(base_unit)!r} is not")
    for name, value in (("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss)):
        if _is_number(value) and _is_nan(_value(value)):
            raise ValueError(f"{name} must not be NaN")


class Progression:
    """The betting state and its four operations; `trace` records a snapshot
    after the opening and after every settlement."""

    FIELDS = (
        "balance", "last_balance", "level", "splits_history", "corners_history", "corners",
        "bet_amount_on_split", "winning_streets", "winning_corners", "winning_numbers",
        "bet_amount", "add_split",
    )

    def __init__(self, base_unit, balance, geometry=None):
        self.g = geometry if geometry is not None else ModuleGeometry()
        self.base_unit = base_unit
        self.balance = balance
        self.last_balance = balance
        self.level = 1
        self.splits_history = []
        self.corners_history = []
        self.corners = []
        self.bet_amount_on_split = 0
        self.winning_streets = []
        self.winning_corners = []
        self.winning_numbers = []
        self.bet_amount = 0
        self.add_split = False
        self.trace = []

    # -- observation -----------------------------------------------------
    def snapshot(self, kind, result, **extra):
        snap = {name: getattr(self, name) for name in self.FIELDS}
        for name, value in snap.items():
            if isinstance(value, list):
                snap[name] = list(value)
        snap.update(kind=kind, result=result, **extra)
        self.trace.append(snap)

    # -- operations ------------------------------------------------------
    def addition_cost(self):
        return round(self.base_unit * len(self.corners) + self.bet_amount_on_split, 2)

    def open_cycle(self, result):
        g = self.g
        self.corners = g.get_corners_bet(result)
        self.corners_history = list(self.corners)
        if result != 0:
            split = g.get_splits_bet(result)
            self.splits_history.append(split)
            self.bet_amount_on_split = self.base_unit
        else:
            self.bet_amount_on_split = 0
        self.winning_streets = g.get_winning_streets(result)
        self.winning_corners = g.get_winning_corners(result)
        self.winning_numbers = g.get_winning_numbers(result)
        self.bet_amount = round(self.base_unit * len(self.corners) + self.bet_amount_on_split, 2)

    def row_credit(self):
        bu, level = self.base_unit, self.level
        if level <= 3:
            return 12 * bu
        if level <= 6:
            return 12 * 2 ** (level - 3) * bu
        return 192 * bu

    def corner_credit(self, count):
        bu, level = self.base_unit, self.level
        if level <= 3:
            return 9 * bu * count
        if level <= 6:
            return 9 * 2 ** (level - 3) * bu * count
        return 144 * bu * count

    def settle(self, result):
        level_before, stake_before = self.level, self.bet_amount
        if result not in self.winning_numbers:
            self.settle_loss(result, level_before, stake_before)
            return
        row = corner = None
        if result in self.winning_streets:
            row = self.row_credit()
            self.balance = round(self.balance + row, 2)
        if result in self.winning_corners:
            count = self.winning_corners.count(result)
            corner = self.corner_credit(count)
            self.balance = round(self.balance + corner, 2)
        if self.balance >= round(self.last_balance, 2):
            self.last_balance = round(self.balance, 2)
            self.level = 1
            self.corners_history = []
            self.splits_history = []
            self.open_cycle(result)
            self.snapshot("full", result, level_before=level_before, stake_before=stake_before,
                          row_credit=row, corner_credit=corner)
            return
        # each rule in Python's order: 2 * bet_amount before the addition
        # cost, which only the rules that add it compute
        self.extend_coverage(result, partial_win=True)
        cost = None
        if self.level <= 3:
            cost = self.addition_cost()
            self.bet_amount = self.bet_amount + cost
            rule = "grow"
        elif self.level <= 6 and self.add_split:
            doubled = 2 * self.bet_amount
            factor = 2 ** (self.level - 3)
            cost = self.addition_cost()
            self.bet_amount = doubled + factor * cost
            rule = "double"
        else:
            rule = "keep"
        self.bet_amount = round(self.bet_amount, 2)
        self.snapshot("partial", result, level_before=level_before, stake_before=stake_before,
                      row_credit=row, corner_credit=corner, cost=cost, rule=rule)

    def settle_loss(self, result, level_before, stake_before):
        if result != 0 or self.level >= 6:
            self.level += 1
        self.extend_coverage(result, partial_win=False)
        cost = None
        if self.level <= 3:
            cost = self.addition_cost()
            self.bet_amount = self.bet_amount + cost
            rule = "grow"
        elif self.level <= 6 and result != 0:
            doubled = 2 * self.bet_amount
            factor = 2 ** (self.level - 3)
            cost = self.addition_cost()
            self.bet_amount = doubled + factor * cost
            rule = "double"
        elif self.level <= 6:
            doubled = 2 * self.bet_amount
            factor = 2 ** ((self.level + 1) - 3)
            cost = self.addition_cost()
            self.bet_amount = doubled + factor * cost
            rule = "double-next"
        else:
            self.bet_amount = 2 * self.bet_amount
            rule = "double-only"
        self.bet_amount = round(self.bet_amount, 2)
        self.snapshot("loss", result, level_before=level_before, stake_before=stake_before,
                      cost=cost, rule=rule)

    def extend_coverage(self, result, partial_win):
        g = self.g
        if len(self.splits_history) >= 6:
            if partial_win:
                self.add_split = False
            self.extended = False
            return
        self.extended = True
        split_for_corner = g.get_splits_bet(result)
        if split_for_corner not in self.splits_history:
            self.corners = g.get_corners_bet(result)
            for corner in self.corners_history:
                while corner in self.corners:
                    self.corners.remove(corner)
            for corner in self.corners:
                self.corners_history.append(corner)
            self.winning_corners = g.get_winning_corners_from_list(self.corners_history)
        if result != 0:
            split = g.get_splits_bet(result)
            if split not in self.splits_history:
                if partial_win:
                    self.level += 1
                    self.add_split = True
                self.splits_history.append(split)
                self.winning_streets = self.winning_streets + g.get_winning_streets(result)
                self.bet_amount_on_split = self.base_unit
            else:
                if partial_win:
                    self.add_split = False
                self.bet_amount_on_split = self.base_unit
        else:
            if partial_win:
                self.add_split = False
            self.bet_amount_on_split = 0
        self.winning_numbers = self.winning_streets + self.winning_corners


class SimulatedRun:
    """One simulated run; `checks` records (balance, floor + stake, target)
    as evaluated before each spin, `progression.trace` the state."""

    def __init__(self, base_unit, initial_balance, goal, max_loss, *, geometry=None,
                 randint=None, spin_limit=SPIN_LIMIT):
        check_amounts(base_unit, initial_balance, goal, max_loss)
        self.randint = randint if randint is not None else stock_randint
        self.spin_limit = spin_limit
        initial_balance = round(initial_balance, 2)
        self.progression = Progression(base_unit, initial_balance, geometry)
        max_loss = round(max_loss, 2)
        goal = round(goal, 2)
        self.initial_balance, self.goal, self.max_loss = initial_balance, goal, max_loss
        self.checks = []
        self.spins = 0

    def draw(self):
        return self.randint(0, 36)

    def play(self):
        p = self.progression
        ib, goal, max_loss = self.initial_balance, self.goal, self.max_loss
        first = self.draw()
        p.open_cycle(first)
        p.snapshot("open", first)
        while True:
            # `balance >= (ib - max_loss) + round(bet_amount, 2)`, the
            # difference first, and the stake rounded again where it is paid
            floor = ib - max_loss
            stake = round(p.bet_amount, 2)
            fits = p.balance >= floor + stake
            below = fits and p.balance < ib + goal
            self.checks.append((p.balance, stake, fits, below))
            if not (fits and below):
                break
            if self.spins == self.spin_limit:
                raise RuntimeError(f"simulated run passed the limit of {self.spin_limit} spins"
                                   " without reaching the goal or the loss floor")
            p.balance = round(p.balance - round(p.bet_amount, 2), 2)
            p.settle(self.draw())
            self.spins += 1
        return "yes" if p.balance >= ib + goal else "no"


def reference_simulator(base_unit, initial_balance, goal, max_loss, *, geometry=None,
                        randint=None, spin_limit=SPIN_LIMIT):
    return SimulatedRun(base_unit, initial_balance, goal, max_loss, geometry=geometry,
                        randint=randint, spin_limit=spin_limit).play()


def reference_percentage(base_unit, initial_balance, goal, max_loss, username, already_checked,
                         *, simulator=None):
    check_amounts(base_unit, initial_balance, goal, max_loss)
    if simulator is None:
        simulator = reference_simulator
    if not already_checked:
        print(PROBABILITY_LINE)
    result = 0
    for _ in range(REPETITIONS):
        if simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return round(result * 100 / REPETITIONS, 2)


def reference_optimal_base_unit(casino, table, currency, initial_balance, goal, max_loss,
                                username, *, spinwright=None, percentage=None):
    if spinwright is None:
        spinwright = _module().Spinwright
    if percentage is None:
        percentage = reference_percentage
    print(OPTIMAL_LINE)
    percentages = []
    positions = []
    refused = []
    base_units = spinwright.get_base_units(casino, table, currency)
    for position, base_unit in enumerate(base_units):
        if refused_base_unit(base_unit):
            refused.append(base_unit)
            continue
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            percentages.append(0.0)
        positions.append(position)
    if not percentages and refused:
        raise ValueError(f"no usable base unit: every candidate is refused ({refused!r})")
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return (base_units[positions[index]], max_percentage)


# -- driving the generator ------------------------------------------------

def _untemper(y):
    y ^= y >> 18
    y ^= (y << 15) & 0xEFC60000
    t = y
    for _ in range(5):
        t = y ^ ((t << 7) & 0x9D2C5680)
    y = t & 0xFFFFFFFF
    t = y
    for _ in range(3):
        t = y ^ (t >> 11)
    return t & 0xFFFFFFFF


def state_that_draws(draws, seed=0):
    """A random.getstate() value whose next randint(0, 36) calls return
    `draws` in order (then whatever the seeded generator holds), so scripted
    spin sequences can be fed to code that reads the generator directly."""
    if len(draws) > 600:
        raise ValueError("at most 600 scripted draws")
    version, words, gauss = _random.Random(seed).getstate()
    words = list(words[:624])
    for k, d in enumerate(draws):
        if not 0 <= d <= 36:
            raise ValueError(d)
        low = _random.Random(seed * 1000 + k).getrandbits(26)
        words[k] = _untemper((d << 26) | low)
    return (version, tuple(words) + (0,), gauss)
