// Quorvex_Strategy: one live run at a casino table through the host.
//
// The same progression as the simulator, with the live policy: credits keep
// doubling above level 7, a settlement also sets the three placement flags
// (repeat the last bets, lay the latest addition, double the table), and a
// loss on zero at levels 4 and 5 adds base units instead of doubling.
// Every host attribute and every module-level name is looked up when used.
#include "strategy/live_run.hpp"

#include "core/live_policy.hpp"
#include "core/progression.hpp"
#include "strategy/module_cache.hpp"
#include "strategy/py_ops.hpp"
#include "strategy/amount_checks.hpp"
#include "strategy/public_functions.hpp"

#include <string>
#include <tuple>
#include <utility>

namespace qx::strategy {
namespace {

using py::attr;
using py::text;

constexpr const char* kDisplayName = "Quorvex";

// print(label + str(value))
void print_labelled(const char* label, const Owned& value) {
    Owned shown = Owned::checked(PyObject_Str(value.get()));
    Owned line = Owned::checked(PyUnicode_FromFormat("%s%U", label, shown.get()));
    print(line.borrow());
}

void print_line(const char* line) { print(text(line).borrow()); }

// Spinwright.<name>(*args), with Spinwright and the attribute looked up now.
template <class... Args>
Owned host(const char* name, const Args&... args) {
    return py::call(attr(global(cache.names.Spinwright).borrow(), name).borrow(), args...);
}

// time.sleep(seconds), with an int where the pause is whole seconds.
void sleep(const Owned& seconds) {
    py::call(attr(global(cache.names.time).borrow(), "sleep").borrow(), seconds);
}
void sleep(long long seconds) { sleep(py::long_from(seconds)); }
void sleep(double seconds) { sleep(py::float_from(seconds)); }

// `for a, b in pairs:` unpacking of one item, with Python's messages.
std::pair<Owned, Owned> unpack_pair(const Owned& item) {
    if ((PyTuple_CheckExact(item.get()) || PyList_CheckExact(item.get())) &&
        PySequence_Fast_GET_SIZE(item.get()) == 2) {
        PyObject** items = PySequence_Fast_ITEMS(item.get());
        return {Owned::new_ref(items[0]), Owned::new_ref(items[1])};
    }
    PyObject* it = PyObject_GetIter(item.get());
    if (it == nullptr) {
        PyErr_Clear();
        py::raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(item.get())->tp_name);
    }
    Owned iterator = Owned::steal(it);
    Owned values[2];
    for (int k = 0; k < 2; ++k) {
        values[k] = Owned::steal(PyIter_Next(iterator.get()));
        if (!values[k]) {
            if (PyErr_Occurred()) py::raise_current();
            py::raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)",
                             k);
        }
    }
    Owned extra = Owned::steal(PyIter_Next(iterator.get()));
    if (extra) py::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) py::raise_current();
    return {values[0], values[1]};
}

// The clicks of range(count): an int, or TypeError; none for a negative
// count. A count too large for a machine word, which no table could lay,
// ends the run with the stake and the chip named.
long long click_count(const Owned& count, const Owned& stake, const Owned& chip) {
    Owned index = Owned::checked(PyNumber_Index(count.get()));
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (n == -1 && PyErr_Occurred()) py::raise_current();
    if (overflow > 0) {
        py::raise_format(PyExc_OverflowError,
                         "a stake of %S takes %S chips of %S on one spot: too many to lay",
                         stake.get(), index.get(), chip.get());
    }
    return overflow < 0 || n < 0 ? 0 : n;
}

// The live differences of the settlement and the placement flags
// (core/live_policy.hpp), with the lines a live run prints on the way.
struct PrintingLivePolicy : core::LivePolicy {
    using State = core::BettingState<PyOps>;

    void full_win(State& s) {
        core::LivePolicy::full_win(s);
        print_labelled("The first bet amount is ", s.bet_amount);
    }
    void partial_win(State& s) {
        print_line("We are in partial win");
        core::LivePolicy::partial_win(s);
    }
};

class LiveRun {
public:
    // The parameters' positions, as the function table orders them.
    static constexpr int kCasino = parameter(kStrategy, "casino");
    static constexpr int kTable = parameter(kStrategy, "table");
    static constexpr int kCurrency = parameter(kStrategy, "currency");
    static constexpr int kBaseUnit = parameter(kStrategy, "base_unit");
    static constexpr int kInitialBalance = parameter(kStrategy, "initial_balance");
    static constexpr int kGoal = parameter(kStrategy, "goal");
    static constexpr int kMaxLoss = parameter(kStrategy, "max_loss");
    static constexpr int kToAddr = parameter(kStrategy, "to_addr");
    static constexpr int kVersion = parameter(kStrategy, "version");
    static constexpr int kLiveStats = parameter(kStrategy, "liveStats");
    static constexpr int kCount = parameter_count(kStrategy);

    explicit LiveRun(PyObject* const* args) {
        for (int k = 0; k < kCount; ++k) p_[k] = Owned::new_ref(args[k]);
    }

    void play() {
        check_run_amounts(p_[kBaseUnit].borrow(), p_[kInitialBalance].borrow(), p_[kGoal].borrow(),
                          p_[kMaxLoss].borrow());
        check_live_limits(p_[kGoal].borrow(), p_[kMaxLoss].borrow());
        set_up();
        wait_for_table();
        if (live_stats()) open_chart();
        first_opening();
        while (may_play_next_spin()) play_pass();
        close();
    }

private:
    Owned& casino() { return p_[kCasino]; }
    Owned& table() { return p_[kTable]; }
    Owned& currency() { return p_[kCurrency]; }
    Owned& version() { return p_[kVersion]; }
    Owned& initial_balance() { return p_[kInitialBalance]; }
    bool live_stats() { return py::truth(p_[kLiveStats].borrow()); }

    Owned stake() { return PyOps::round2(s_.bet_amount); }

    void set_up() {
        start_ = py::call(attr(global(cache.names.time).borrow(), "time").borrow());
        initial_balance() = PyOps::round2(initial_balance());
        s_.last_balance = initial_balance();
        s_.balance = initial_balance();
        p_[kMaxLoss] = PyOps::round2(p_[kMaxLoss]);
        p_[kGoal] = PyOps::round2(p_[kGoal]);
        s_.base_unit = p_[kBaseUnit];
        s_.level = 1;
        s_.add_split = true;
        s_.splits_history = PyOps::empty();
        spins_ = PyOps::empty();
        balances_ = PyOps::empty();
    }

    void wait_for_table() {
        bool first = true;
        while (py::truth(host("is_light", casino(), table()).borrow())) {
            if (!first) continue;
            first = false;
            host("mute", casino(), table());
            host("speak_message");
            sleep(7LL);
            host("speak_message");
        }
    }

    void open_chart() {
        Owned chart_class = attr(global(cache.names.Trendpane).borrow(), "TrendpaneChart");
        chart_ = py::call(chart_class.borrow(), text("Live Stats"), text(kDisplayName),
                          text("assets/Spinwright_logo.ico"), initial_balance());
        Owned xs = Owned::checked(Py_BuildValue("[i]", 0));
        Owned ys = Owned::checked(Py_BuildValue("[O]", initial_balance().get()));
        chart("update_graph", text(kDisplayName), xs, ys, py::long_from(0));
        chart("keep_alive");
    }

    template <class... Args>
    void chart(const char* method, const Args&... args) {
        py::call(attr(chart_.borrow(), method).borrow(), args...);
    }

    void first_opening() {
        Owned randint = attr(global(cache.names.random).borrow(), "randint");
        result_ = py::call(randint.borrow(), py::long_from(1), py::long_from(36));
        progression_.open_cycle(result_);
        print_labelled("The first bet amount is ", s_.bet_amount);
    }

    bool may_play_next_spin() {
        Owned floor = PyOps::sub(initial_balance(), p_[kMaxLoss]);
        if (!PyOps::ge(s_.balance, PyOps::add(floor, stake()))) return false;
        return PyOps::lt(s_.balance, PyOps::add(initial_balance(), p_[kGoal]));
    }

    void play_pass() {
        if (py::truth(host("can_I_bet", casino(), table()).borrow())) {
            PyOps::append(spins_, py::long_from(spin_ - 1));
            PyOps::append(balances_, s_.balance);
            if (!first_pass_ && live_stats()) {
                chart("update_graph", text(kDisplayName), spins_, balances_, stake());
                chart("keep_alive");
            }
            place_bets();
        }
        s_.balance = PyOps::round2(PyOps::sub(s_.balance, stake()));
        sleep(1LL);
        first_pass_ = false;
        if (!py::truth(host("bet_time_closed", casino(), table()).borrow())) return;
        if (py::truth(host("can_I_bet", casino(), table()).borrow())) {
            ++spin_;
            result_ = read_result();
            progression_.settle(result_);
        }
        report();
    }

    // ---- bet placement ----

    void place_bets() {
        if (policy_.repeat) {
            host("click_at_repeat", casino(), table(), initial_balance(), version());
            bool stake_us = py::compare(casino().borrow(), text("Stake_us").borrow(), Py_EQ);
            sleep(stake_us ? 0.5 : 0.2);
        }
        if (s_.add_split) lay_addition();
        if (policy_.double_table) {
            host("click_at_double", casino(), table(), initial_balance(), version());
            sleep(0.1);
        }
    }

    // core::placement_rule's two forms, each operation where Python makes
    // it: the first form, then the comparison with zero, then the second.
    Owned partial_bet() {
        const Owned& unit = s_.base_unit;
        long long level = s_.level;
        core::PlacementRule rule = core::placement_rule(level, false);
        Owned above = PyOps::mul(PyOps::mul(PyOps::pow2(rule.doublings), unit),
                                 Owned::new_ref(rule.by_power ? Py_True : Py_False));
        Owned at_most = PyOps::mul(unit, Owned::new_ref(rule.by_power ? Py_False : Py_True));
        Owned bet = PyOps::add(above, at_most);
        if (py::compare(result_.borrow(), cache.zero.borrow(), Py_EQ)) {
            core::PlacementRule on_zero = core::placement_rule(level, true);
            if (!(on_zero == rule)) bet = PyOps::mul(PyOps::pow2(on_zero.doublings), unit);
        }
        return bet;
    }

    // The stake as the breakdown is asked for, and its breakdown.
    std::pair<Owned, Owned> chip_breakdown(const Owned& bet) {
        Owned stake = PyOps::round2(bet);
        Owned breakdown =
            host("find_best_combination", casino(), table(), currency(), stake, version());
        return {stake, breakdown};
    }

    // Every (chip, count) of the breakdown: select the chip, then `count`
    // clicks. The items are all taken first, so that a count too large to
    // lay ends the run before anything is laid on the spot; the rest (a
    // pair that doesn't unpack, a count that isn't an int) fails where the
    // loop reaches it.
    template <class Click>
    void lay_chips(const Owned& stake, const Owned& breakdown, Click&& click) {
        Owned items = py::call(attr(breakdown.borrow(), "items").borrow());
        Owned pairs = Owned::checked(PySequence_List(items.get()));
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(pairs.get()); ++k) {
            PyObject* item = PyList_GET_ITEM(pairs.get(), k);
            if ((PyTuple_CheckExact(item) || PyList_CheckExact(item)) &&
                PySequence_Fast_GET_SIZE(item) == 2 &&
                PyLong_Check(PySequence_Fast_ITEMS(item)[1])) {
                PyObject** pair = PySequence_Fast_ITEMS(item);
                click_count(Owned::new_ref(pair[1]), stake, Owned::new_ref(pair[0]));
            }
        }
        for (Py_ssize_t k = 0; k < PyList_GET_SIZE(pairs.get()); ++k) {
            auto [chip, count] = unpack_pair(Owned::new_ref(PyList_GET_ITEM(pairs.get(), k)));
            host("click_at_base_unit", casino(), table(), currency(), chip, s_.balance,
                 initial_balance(), version());
            for (long long n = click_count(count, stake, chip); n > 0; --n) {
                click();
                sleep(0.1);
            }
        }
    }

    void lay_addition() {
        Owned bet = partial_bet();
        auto [stake, breakdown] = chip_breakdown(bet);
        Owned corners = Owned::checked(PyObject_GetIter(s_.corners.get()));
        while (Owned corner = Owned::steal(PyIter_Next(corners.get())))
            lay_chips(stake, breakdown,
                      [&] { host("click_on_square", casino(), table(), corner); });
        if (PyErr_Occurred()) py::raise_current();
        if (PyOps::nonzero(result_)) {
            std::tie(stake, breakdown) = chip_breakdown(bet);
            lay_chips(stake, breakdown,
                      [&] { host("click_on_triple", casino(), table(), s_.split); });
        }
    }

    // ---- result intake ----

    Owned read_result() {
        Owned test = global(cache.names.test);
        if (py::truth(test.borrow())) return typed_result();
        Owned value = host("result_check", casino(), table(), py::long_from(1));
        if (!spin_result(value)) {
            py::raise_format(PyExc_ValueError,
                             "result_check returned %R, which is not a spin result from 0 to 36",
                             value.get());
        }
        return value;
    }

    static bool spin_result(const Owned& value) {
        if (!PyLong_Check(value.get()) || PyBool_Check(value.get())) return false;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
        if (v == -1 && PyErr_Occurred()) py::raise_current();
        return overflow == 0 && v >= 0 && v <= 36;
    }

    // Asks until the answer is a whole number from 0 to 36; a cancelled
    // dialog fails int() and ends the run.
    Owned typed_result() {
        for (;;) {
            Owned root = py::call(attr(global(cache.names.tk).borrow(), "Tk").borrow());
            py::call(attr(root.borrow(), "withdraw").borrow());
            Owned ask = attr(global(cache.names.simpledialog).borrow(), "askstring");
            PyObject* answer_or_null =
                PyObject_CallFunction(ask.get(), "ss", "Input", "Enter\xc2\xa0the\xc2\xa0result:");
            Owned answer = Owned::steal(answer_or_null);
            if (!answer) py::raise_current();
            py::call(attr(root.borrow(), "destroy").borrow());
            Owned value;
            try {
                value = to_int(answer.borrow());
            } catch (const py::Error&) {
                if (answer.get() == Py_None || !PyErr_ExceptionMatches(PyExc_ValueError)) throw;
                PyErr_Clear();
                continue;
            }
            if (spin_result(value)) return value;
        }
    }

    void report() {
        print_labelled("The last result is ", result_);
        print_labelled("The corners history is ", s_.corners_history);
        print_labelled("The Splts history is ", s_.splits_history);
        print_line("--------------------");
        print_labelled("The winning corners until now are ", s_.winning_corners);
        print_labelled("The winning streets until now are ", s_.winning_streets);
        print_labelled("Balance after result check is ", s_.balance);
        print_labelled("The next bet amount is ", s_.bet_amount);
        print_labelled("The next level is ", py::long_from(s_.level));
        print_line(std::string(61, '*').c_str());
    }

    // ---- run close ----

    Owned outcome() {
        if (PyOps::ge(s_.balance, PyOps::add(initial_balance(), p_[kGoal]))) return text("Won");
        Owned floor = PyOps::sub(initial_balance(), p_[kMaxLoss]);
        if (PyOps::lt(s_.balance, PyOps::add(floor, stake())) &&
            py::compare(s_.balance.borrow(), initial_balance().borrow(), Py_NE))
            return text("Lost");
        return text("Tied");
    }

    void close() {
        PyOps::append(spins_, py::long_from(spin_ - 1));
        PyOps::append(balances_, s_.balance);
        if (live_stats()) {
            chart("update_graph", text(kDisplayName), spins_, balances_, py::long_from(0));
            chart("keep_alive");
        }
        Owned label = outcome();
        Owned end = py::call(attr(global(cache.names.time).borrow(), "time").borrow());
        Owned seconds = to_int(PyOps::sub(end, start_).borrow());
        Owned total_time = host("format_time", seconds);
        Owned now = py::call(attr(global(cache.names.datetime).borrow(), "now").borrow());
        Owned current_date = py::call(attr(now.borrow(), "date").borrow());
        Owned formatted_date =
            py::call(attr(current_date.borrow(), "strftime").borrow(), text("%d/%m/%Y"));
        host("save_balance", spins_);
        host("save_balance", balances_);
        Owned record = Owned::checked(
            Py_BuildValue("[OOsOOOOOO]", formatted_date.get(), casino().get(), kDisplayName,
                          p_[kBaseUnit].get(), initial_balance().get(), p_[kGoal].get(),
                          s_.balance.get(), label.get(), total_time.get()));
        host("save_data", record);
        send_report(label, total_time);
        if (live_stats()) chart("run");
    }

    // Spinwright.send_email(casino, table, to_addr, ..., kDisplayName, from_addr=...)
    void send_report(const Owned& label, const Owned& total_time) {
        Owned send = attr(global(cache.names.Spinwright).borrow(), "send_email");
        py::call_with_keyword(send.borrow(), "from_addr", Owned::new_ref(cache.from_addr.borrow()),
                              casino(), table(), p_[kToAddr], label, currency(), p_[kBaseUnit],
                              initial_balance(), s_.balance, p_[kGoal], total_time,
                              text(kDisplayName));
    }

    Owned p_[kCount];
    PyOps ops_;
    PrintingLivePolicy policy_;
    core::BettingState<PyOps> s_;
    core::Progression<PyOps, PrintingLivePolicy> progression_{ops_, policy_, s_};
    Owned start_;
    Owned chart_;
    Owned spins_;
    Owned balances_;
    Owned result_;
    long long spin_ = 1;
    bool first_pass_ = true;
};

}  // namespace

PyObject* quorvex_strategy(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* a[kMaxParameters] = {};
    if (!parse_arguments(kStrategy, args, kwargs, a)) return nullptr;
    return py::boundary([&] {
        LiveRun run(a);
        run.play();
        return Owned::new_ref(Py_None);
    });
}

}  // namespace qx::strategy
