"""A do-nothing live-chart module, enough for Quorvex to import."""


class TrendpaneChart:
    def __init__(self, title, name, icon, initial_balance):
        self.calls = [("init", title, name, icon, initial_balance)]

    def update_graph(self, name, xs, ys, bet):
        self.calls.append(("update_graph", name, list(xs), list(ys), bet))

    def keep_alive(self):
        self.calls.append(("keep_alive",))

    def run(self):
        self.calls.append(("run",))
