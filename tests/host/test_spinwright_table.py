"""The simulated table: betting window, chip layout, payouts and chip breakdowns."""

import random

import pytest
import Spinwright as S

CASINO, TABLE = "Stake_us", "Lightning 2"
DEMO = (S.DEFAULT_CASINO, S.DEFAULT_TABLE)


def table(**overrides):
    """Configure the test table; chips 0.2 .. 100 and 1000 in the wallet unless told."""
    S.configure_table(CASINO, TABLE, **overrides)
    return CASINO, TABLE


def spin_to(number, bets=()):
    """Play one spin with (kind, spot, chip) bets; the table must be forced to `number`."""
    assert S.can_I_bet(CASINO, TABLE)
    for kind, spot, chip in bets:
        S.click_at_base_unit(CASINO, TABLE, "USD", chip, 0, 0, 1)
        (S.click_on_square if kind == "corner" else S.click_on_triple)(CASINO, TABLE, spot)
    assert S.bet_time_closed(CASINO, TABLE)
    record = S.history(CASINO, TABLE)[-1]
    assert record.number == number
    return record


def configured():
    try:
        S.wallet(CASINO, TABLE)
    except S.UnknownTableError:
        return False
    return True


def live_pass(casino, tbl, bets=()):
    """One pass of the strategy's live loop; returns the winning number or None."""
    if S.can_I_bet(casino, tbl):
        for kind, spot, chip in bets:
            S.click_at_base_unit(casino, tbl, "USD", chip, 0, 0, 1)
            (S.click_on_square if kind == "corner" else S.click_on_triple)(casino, tbl, spot)
    if S.bet_time_closed(casino, tbl) and S.can_I_bet(casino, tbl):
        return S.result_check(casino, tbl, 1)
    return None


class TestConfiguration:
    def test_demo_table_works_unconfigured(self):
        assert S.get_base_units(*DEMO, "USD") == list(S.DEFAULT_BASE_UNITS)
        assert S.wallet(*DEMO) == S.DEFAULT_BANKROLL
        assert live_pass(*DEMO, [("corner", 0, 1)]) in range(37)

    @pytest.mark.parametrize("call", [
        lambda: S.can_I_bet(CASINO, TABLE),
        lambda: S.bet_time_closed(CASINO, TABLE),
        lambda: S.is_light(CASINO, TABLE),
        lambda: S.get_base_units(CASINO, TABLE, "USD"),
        lambda: S.find_best_combination(CASINO, TABLE, "USD", 1, 1),
        lambda: S.click_on_square(CASINO, TABLE, 1),
        lambda: S.wallet(CASINO, TABLE),
    ])
    def test_unknown_table_is_refused_with_its_names(self, call):
        with pytest.raises(KeyError) as err:
            call()
        assert CASINO in str(err.value) and TABLE in str(err.value)

    @pytest.mark.parametrize("overrides, error", [
        ({"chips": ()}, ValueError),
        ({"chips": (1, 1.0)}, ValueError),
        ({"chips": (0.005,)}, ValueError),
        ({"chips": (-1, 1)}, ValueError),
        ({"chips": ("1",)}, TypeError),
        ({"base_units": []}, ValueError),
        ({"base_units": [0.2, 0]}, ValueError),
        ({"bankroll": -5}, ValueError),
        ({"bankroll": 10.001}, ValueError),
        ({"forced_results": [37]}, ValueError),
        ({"forced_results": [1.0]}, ValueError),
        ({"light_polls": -1}, ValueError),
        ({"close_delay_polls": 1.5}, ValueError),
    ])
    def test_bad_configuration_is_refused(self, overrides, error):
        with pytest.raises(error):
            table(**overrides)
        assert not configured()

    def test_base_units_come_from_the_table_and_are_a_copy(self):
        table(base_units=[0.5, 1, 2.5])
        units = S.get_base_units(CASINO, TABLE, "EUR")
        assert units == [0.5, 1, 2.5] and units[1] == 1
        units.append(99)
        assert S.get_base_units(CASINO, TABLE, "EUR") == [0.5, 1, 2.5]

    def test_reset_forgets_tables_and_events(self):
        table()
        S.mute(CASINO, TABLE)
        S.reset()
        assert not configured() and S.events() == []


class TestBettingWindow:
    def test_live_loop_plays_one_spin_per_pass(self):
        table(forced_results=[5, 17, 0])
        results = [live_pass(CASINO, TABLE, [("street", 2, 1)]) for _ in range(3)]
        assert results == [5, 17, 0]
        assert [r.spin for r in S.history(CASINO, TABLE)] == [1, 2, 3]
        assert [r.stake for r in S.history(CASINO, TABLE)] == [1.0, 1.0, 1.0]

    def test_window_answers_in_order(self):
        table(forced_results=[8])
        with pytest.raises(S.TableStateError):
            S.result_check(CASINO, TABLE, 1)  # nothing spun yet
        assert S.bet_time_closed(CASINO, TABLE) is False  # no window open yet
        assert S.can_I_bet(CASINO, TABLE) is True
        assert S.can_I_bet(CASINO, TABLE) is True  # asking again keeps the same window
        assert S.table_state(CASINO, TABLE).betting_open
        assert S.bet_time_closed(CASINO, TABLE) is True
        assert S.bet_time_closed(CASINO, TABLE) is False  # already closed
        assert S.result_check(CASINO, TABLE, 1) == 8
        state = S.table_state(CASINO, TABLE)
        assert (state.betting_open, state.last_result, state.spins) == (False, 8, 1)

    def test_spins_without_bets_still_progress(self):
        table(forced_results=[1, 2])
        assert [live_pass(CASINO, TABLE) for _ in range(2)] == [1, 2]
        assert S.history(CASINO, TABLE)[0].stake == 0

    def test_configured_delays_answer_false_first(self):
        table(open_delay_polls=2, close_delay_polls=1, forced_results=[3, 4])
        answers = []
        for _ in range(2):
            answers.append([S.can_I_bet(CASINO, TABLE) for _ in range(3)])
            answers.append([S.bet_time_closed(CASINO, TABLE) for _ in range(2)])
        assert answers == [[False, False, True], [False, True]] * 2
        assert [r.number for r in S.history(CASINO, TABLE)] == [3, 4]

    def test_light_polls_then_clear_and_quiet_calls_recorded(self):
        table(light_polls=3)
        assert [S.is_light(CASINO, TABLE) for _ in range(5)] == [True] * 3 + [False] * 2
        S.mute(CASINO, TABLE)
        S.speak_message()
        S.speak_message()
        assert S.events() == [("mute", CASINO, TABLE), ("speak",), ("speak",)]

    def test_wheel_uses_its_own_seeded_generator(self):
        random.seed(1234)
        before = random.getstate()
        S.configure_table("A", "t", seed=7)
        S.configure_table("B", "t", seed=7, forced_results=[36])
        a = [live_pass("A", "t") for _ in range(30)]
        b = [live_pass("B", "t") for _ in range(31)]
        assert random.getstate() == before  # the strategy's generator is left alone
        assert b == [36] + a
        assert set(a) <= set(range(37)) and len(set(a)) > 5


class TestBets:
    @pytest.mark.parametrize("kind, spot, number, won", [
        ("corner", 0, 0, True),
        ("corner", 0, 3, True),
        ("corner", 0, 4, False),
        ("corner", 1, 5, True),
        ("corner", 1, 3, False),
        ("corner", 2, 6, True),
        ("corner", 31, 34, True),
        ("corner", 32, 36, True),
        ("corner", 32, 34, False),
        ("street", 1, 2, True),
        ("street", 1, 0, False),
        ("street", 12, 34, True),
        ("street", 12, 33, False),
    ])
    def test_single_bet_payout(self, kind, spot, number, won):
        table(forced_results=[number])
        record = spin_to(number, [(kind, spot, 5)])
        odds = S.CORNER_PAYS if kind == "corner" else S.STREET_PAYS
        payout = 5 * (odds + 1) if won else 0
        assert S.wallet(CASINO, TABLE) == 1000 - 5 + payout
        assert (record.number, record.stake, record.payout) == (number, 5, payout)

    def test_overlapping_bets_each_pay(self):
        table(forced_results=[5])
        bets = [("corner", 1, 2), ("corner", 1, 0.5), ("corner", 2, 1),
                ("street", 2, 0.2), ("corner", 7, 25)]
        record = spin_to(5, bets)
        assert record.corners == {1: 2.5, 2: 1.0, 7: 25.0}
        assert record.streets == {2: 0.2}
        assert record.stake == 28.7
        assert record.payout == (2.5 + 1) * 9 + 0.2 * 12
        assert S.wallet(CASINO, TABLE) == (100000 - 2870 + 3150 + 240) / 100

    @pytest.mark.parametrize("click, spot, error", [
        (S.click_on_square, 3, ValueError),
        (S.click_on_square, 30, ValueError),
        (S.click_on_square, 33, ValueError),
        (S.click_on_square, -1, ValueError),
        (S.click_on_square, 1.0, TypeError),
        (S.click_on_square, True, TypeError),
        (S.click_on_square, "1", TypeError),
        (S.click_on_triple, 0, ValueError),
        (S.click_on_triple, 13, ValueError),
        (S.click_on_triple, None, TypeError),
    ])
    def test_invalid_spot_is_refused_and_costs_nothing(self, click, spot, error):
        table()
        S.can_I_bet(CASINO, TABLE)
        S.click_at_base_unit(CASINO, TABLE, "USD", 1, 0, 0, 1)
        with pytest.raises(error):
            click(CASINO, TABLE, spot)
        assert S.wallet(CASINO, TABLE) == 1000

    def test_click_without_a_chip_or_with_a_foreign_chip(self):
        table()
        S.can_I_bet(CASINO, TABLE)
        with pytest.raises(S.TableStateError, match="no chip"):
            S.click_on_square(CASINO, TABLE, 1)
        for chip in (3, 0.25, 1000):
            with pytest.raises(S.ChipError, match="not on this table"):
                S.click_at_base_unit(CASINO, TABLE, "USD", chip, 0, 0, 1)
        assert S.table_state(CASINO, TABLE).chip is None
        assert S.wallet(CASINO, TABLE) == 1000

    @pytest.mark.parametrize("click", [
        lambda: S.click_on_square(CASINO, TABLE, 1),
        lambda: S.click_on_triple(CASINO, TABLE, 1),
        lambda: S.click_at_repeat(CASINO, TABLE, 1000, 1),
        lambda: S.click_at_double(CASINO, TABLE, 1000, 1),
    ])
    def test_clicks_while_betting_is_closed_are_refused(self, click):
        table(forced_results=[0])
        S.click_at_base_unit(CASINO, TABLE, "USD", 1, 0, 0, 1)  # allowed: no money moves
        with pytest.raises(S.BettingClosedError):
            click()  # before the first window
        spin_to(0, [("corner", 0, 1)])
        with pytest.raises(S.BettingClosedError):
            click()  # after the window closed
        assert S.wallet(CASINO, TABLE) == 1000 - 1 + 9

    def test_wallet_refuses_a_bet_it_cannot_pay(self):
        table(bankroll=1.2)
        S.can_I_bet(CASINO, TABLE)
        S.click_at_base_unit(CASINO, TABLE, "USD", 1, 0, 0, 1)
        S.click_on_square(CASINO, TABLE, 4)
        with pytest.raises(S.InsufficientFundsError):
            S.click_on_square(CASINO, TABLE, 4)
        state = S.table_state(CASINO, TABLE)
        assert (state.corners, state.wallet) == ({4: 1.0}, 0.2)

    def test_repeat_puts_the_previous_bets_down_and_pays_for_them(self):
        table(forced_results=[20, 20])
        spin_to(20, [("corner", 4, 2), ("street", 3, 0.5), ("street", 3, 0.5)])
        assert S.can_I_bet(CASINO, TABLE)
        S.click_at_repeat(CASINO, TABLE, 1000, 1)
        state = S.table_state(CASINO, TABLE)
        assert (state.corners, state.streets) == ({4: 2.0}, {3: 1.0})
        assert state.wallet == 1000 - 3 - 3
        with pytest.raises(S.TableStateError, match="already holds"):
            S.click_at_repeat(CASINO, TABLE, 1000, 1)
        assert S.bet_time_closed(CASINO, TABLE)
        assert S.history(CASINO, TABLE)[-1].stake == 3

    def test_repeat_after_an_empty_spin_puts_nothing_down(self):
        table(forced_results=[1, 2])
        spin_to(1, [("corner", 1, 1)])
        spin_to(2)
        S.can_I_bet(CASINO, TABLE)
        S.click_at_repeat(CASINO, TABLE, 1000, 1)
        assert S.table_state(CASINO, TABLE).corners == {}

    def test_repeat_and_double_refused_when_the_wallet_is_short(self):
        table(bankroll=3, forced_results=[36])
        spin_to(36, [("corner", 1, 2)])  # loses: 1 left
        S.can_I_bet(CASINO, TABLE)
        with pytest.raises(S.InsufficientFundsError):
            S.click_at_repeat(CASINO, TABLE, 3, 1)
        S.click_at_base_unit(CASINO, TABLE, "USD", 0.5, 0, 0, 1)
        S.click_on_triple(CASINO, TABLE, 1)
        S.click_at_double(CASINO, TABLE, 3, 1)  # 0.5 more: fits
        with pytest.raises(S.InsufficientFundsError):
            S.click_at_double(CASINO, TABLE, 3, 1)  # 1.0 more: does not
        state = S.table_state(CASINO, TABLE)
        assert (state.streets, state.wallet) == ({1: 1.0}, 0.0)

    def test_double_doubles_every_bet_and_pays_on_the_doubled_stake(self):
        table(forced_results=[0])
        S.can_I_bet(CASINO, TABLE)
        for kind, spot, chip in [("corner", 0, 0.2), ("corner", 5, 1), ("street", 1, 0.5)]:
            S.click_at_base_unit(CASINO, TABLE, "USD", chip, 0, 0, 1)
            (S.click_on_square if kind == "corner" else S.click_on_triple)(CASINO, TABLE, spot)
        S.click_at_double(CASINO, TABLE, 1000, 1)
        state = S.table_state(CASINO, TABLE)
        assert (state.corners, state.streets) == ({0: 0.4, 5: 2.0}, {1: 1.0})
        assert state.wallet == 1000 - 3.4
        S.bet_time_closed(CASINO, TABLE)
        assert S.wallet(CASINO, TABLE) == (100000 - 340 + 40 * 9) / 100

    def test_wallet_stays_exact_over_many_small_bets(self):
        numbers = [n % 37 for n in range(0, 37 * 5, 7)]
        table(forced_results=numbers)
        expected = 100000  # cents, computed independently of the module
        for number in numbers:
            spin_to(number, [("corner", 1, 0.2), ("street", 1, 0.5), ("corner", 0, 0.2)])
            expected -= 90
            expected += 20 * 9 * (number in (1, 2, 4, 5)) + 20 * 9 * (number in (0, 1, 2, 3))
            expected += 50 * 12 * (number in (1, 2, 3))
            assert S.wallet(CASINO, TABLE) == expected / 100
        assert [r.wallet for r in S.history(CASINO, TABLE)][-1] == expected / 100


def reference_fewest(chip_units, amount):
    """Plain full-range dynamic programme: fewest chips for `amount`, or None."""
    best = [0] + [None] * amount
    for value in range(1, amount + 1):
        options = [best[value - c] for c in chip_units
                   if c <= value and best[value - c] is not None]
        best[value] = min(options) + 1 if options else None
    return best


class TestFindBestCombination:
    @pytest.mark.parametrize("chips, amount, expected", [
        (None, 0, {}),
        (None, 7, {5: 1, 2: 1}),
        (None, 0.6, {0.2: 3}),          # greedy takes 0.5 and is stuck on 0.1
        (None, 0.8, {0.2: 4}),
        (None, 1.3, {0.5: 1, 0.2: 4}),
        (None, 1.6, {1: 1, 0.2: 3}),
        (None, 1234.5, {100: 12, 25: 1, 5: 1, 2: 2, 0.5: 1}),
        (None, 10000.6, {100: 100, 0.2: 3}),
        ((4, 3, 1), 6, {3: 2}),         # greedy: 4 + 1 + 1
        ((25, 10, 1), 30, {10: 3}),     # greedy: 25 + 5 x 1
        ((0.5, 0.1), 0.3, {0.1: 3}),
    ])
    def test_fewest_chips(self, chips, amount, expected):
        casino, tbl = table(chips=chips) if chips else DEMO
        combo = S.find_best_combination(casino, tbl, "USD", amount, 1)
        assert combo == expected
        assert list(combo) == sorted(combo, reverse=True)
        assert all(type(n) is int for n in combo.values())

    def test_keys_are_the_table_values_and_clickable(self):
        table(forced_results=[1])
        combo = S.find_best_combination(CASINO, TABLE, "USD", 127.9, 1)
        assert combo == {100: 1, 25: 1, 2: 1, 0.5: 1, 0.2: 2}
        assert [type(k) for k in combo] == [int, int, int, float, float]
        S.can_I_bet(CASINO, TABLE)
        for chip, count in combo.items():
            S.click_at_base_unit(CASINO, TABLE, "USD", chip, 0, 0, 1)
            for _ in range(count):
                S.click_on_square(CASINO, TABLE, 1)
        assert S.table_state(CASINO, TABLE).corners == {1: 127.9}

    @pytest.mark.parametrize("chips, amount", [
        (None, 0.1), (None, 0.3), (None, 0.25), ((4, 3), 5), ((25,), 30),
    ])
    def test_unreachable_amount(self, chips, amount):
        casino, tbl = table(chips=chips) if chips else DEMO
        with pytest.raises(ValueError, match="cannot be made"):
            S.find_best_combination(casino, tbl, "USD", amount, 1)

    @pytest.mark.parametrize("amount, error", [
        (-1, ValueError), (0.123, ValueError), (float("nan"), ValueError),
        (float("inf"), ValueError), ("1", TypeError), (True, TypeError), (None, TypeError),
    ])
    def test_bad_amount(self, amount, error):
        with pytest.raises(error):
            S.find_best_combination(*DEMO, "USD", amount, 1)

    @pytest.mark.parametrize("chips, unit, top", [
        (None, 0.1, 7000),            # 0.00 .. 700.00 in steps of 0.10
        ((25, 10, 1), 1, 400),
        ((4, 3, 1), 1, 200),
    ])
    def test_agrees_with_a_full_range_programme(self, chips, unit, top):
        casino, tbl = table(chips=chips) if chips else DEMO
        chip_units = [round(c / unit) for c in (chips or S.DEFAULT_CHIPS)]
        fewest = reference_fewest(chip_units, top)
        for k in range(top + 1):
            amount = k / 10 if unit == 0.1 else k
            if fewest[k] is None:
                with pytest.raises(ValueError):
                    S.find_best_combination(casino, tbl, "USD", amount, 1)
                continue
            combo = S.find_best_combination(casino, tbl, "USD", amount, 1)
            assert sum(combo.values()) == fewest[k], amount
            assert sum(round(c / unit) * n for c, n in combo.items()) == k, amount
