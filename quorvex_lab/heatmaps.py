"""Heat maps of a sweep: one panel per loss limit, base units down, goals across.

The success map has a fixed 0-100 % scale, so two sweeps compare by colour;
the profit map puts losses in reds and gains in greens, split at 0, so a
cell that makes money never shares a colour with one that loses.
"""

import numpy as np

from quorvex_lab.figures import LITERAL, png_bytes, pyplot

METRICS = {
    "success": ("success_rate", "success rate (%)", 100.0),
    "profit": ("profit_mean", "expected profit per session", 1.0),
}


def _axis(rows, key):
    return sorted({row[key] for row in rows})


def heatmap_paths(stem):
    return [f"{stem}_{metric}.png" for metric in METRICS]


def _profit_colours():
    """Reds below 0, greens above: the two halves share no colour."""
    from matplotlib.colors import LinearSegmentedColormap

    return LinearSegmentedColormap.from_list("loss_gain", [
        (0.0, "#67000d"), (0.4999, "#fcbba1"), (0.5, "#c7e9c0"), (1.0, "#00441b")])


def _title(rows, label, currency):
    first = rows[0] if rows else {}
    parts = [label + (f" ({currency})" if currency and "profit" in label else "")]
    if "sessions" in first:
        parts.append(f"{int(first['sessions']):,} sessions per cell")
    if "initial_balance" in first:
        parts.append(f"balance {first['initial_balance']:g}" + (f" {currency}" if currency else ""))
    if "seed" in first:
        parts.append(f"seed {int(first['seed'])}")
    return ", ".join(parts)


# The maps of a sweep ranked by the money at the table.
AT_THE_TABLE = {
    # success: ended with at least the target balance at the table
    "success": ("table_success_rate", "success rate at the table (%)", 100.0),
    "profit": ("table_profit_mean", "expected profit per session at the table", 1.0),
}


def heatmap(rows, metric, currency="", best=None, money="profit"):
    """A figure of `metric` ("success" or "profit") over the sweep's rows;
    `best`, a row, is outlined and starred. `money` "table_profit" maps the
    money at the table instead of the books, as the advice ranks."""
    column, label, scale = (AT_THE_TABLE if money == "table_profit" else METRICS)[metric]
    units, goals, losses = (_axis(rows, k) for k in ("base_unit", "goal", "max_loss"))
    value = {(r["base_unit"], r["goal"], r["max_loss"]): r[column] * scale for r in rows}
    plt = pyplot()
    fig, axes = plt.subplots(1, len(losses), figsize=(1.6 + 1.0 * len(goals) * len(losses),
                                                      1.6 + 0.5 * len(units)),
                             squeeze=False, layout="constrained")
    grids = [np.array([[value.get((u, g, m), np.nan) for g in goals] for u in units])
             for m in losses]
    if metric == "profit":
        finite = np.concatenate([g[np.isfinite(g)] for g in grids])
        bound = float(np.abs(finite).max()) if finite.size else 1.0
        bound = bound or 1.0
        cmap, vmin, vmax = _profit_colours(), -bound, bound
    else:
        cmap, vmin, vmax = "viridis", 0.0, 100.0
    for ax, loss, data in zip(axes[0], losses, grids, strict=True):
        image = ax.imshow(data, cmap=cmap, vmin=vmin, vmax=vmax, aspect="auto", origin="lower")
        ax.set_xticks(range(len(goals)), [f"{g:g}" for g in goals])
        ax.set_yticks(range(len(units)), [f"{u:g}" for u in units])
        ax.set_xlabel("goal")
        ax.set_title(f"max loss {loss:g}")
        for (i, j), v in np.ndenumerate(data):
            if np.isfinite(v):
                red, green, blue, _ = image.cmap(image.norm(v))
                dark = 0.299 * red + 0.587 * green + 0.114 * blue < 0.5
                ax.text(j, i, f"{v:.1f}" if metric == "success" else f"{v:+.2f}",
                        ha="center", va="center", fontsize=8,
                        color="white" if dark else "black")
        if best is not None and best["max_loss"] == loss:
            i, j = units.index(best["base_unit"]), goals.index(best["goal"])
            ax.add_patch(plt.Rectangle((j - 0.5, i - 0.5), 1, 1, fill=False, edgecolor="black",
                                       linewidth=2.5))
            ax.plot(j + 0.36, i + 0.3, marker="*", markersize=10, color="black")
    axes[0][0].set_ylabel("base unit")
    bar = fig.colorbar(image, ax=axes[0].tolist())
    bar.set_label(label + (f" ({currency})" if currency and metric == "profit" else ""),
                  **LITERAL)
    title = _title(rows, label, currency)
    if best is not None:
        title += "\n\u2605 the recommended cell (highest expected profit among cells that bet)"
    fig.suptitle(title, **LITERAL)
    return fig


def heatmap_files(rows, stem, currency="", best=None, money="profit"):
    """{path: PNG bytes} of <stem>_success.png and <stem>_profit.png."""
    return {path: png_bytes(heatmap(rows, metric, currency, best, money))
            for metric, path in zip(METRICS, heatmap_paths(stem), strict=True)}
