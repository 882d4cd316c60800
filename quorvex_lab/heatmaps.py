"""Heat maps of a sweep: one panel per loss limit, base units down, goals across."""

import numpy as np

from quorvex_lab.figures import png_bytes, pyplot

METRICS = {
    "success": ("success_rate", "success rate (%)", 100.0, "viridis"),
    "profit": ("profit_mean", "expected profit per session", 1.0, "RdYlGn"),
}


def _axis(rows, key):
    return sorted({row[key] for row in rows})


def heatmap(rows, metric):
    """A figure of `metric` ("success" or "profit") over the sweep's rows."""
    column, title, scale, cmap = METRICS[metric]
    units, goals, losses = (_axis(rows, k) for k in ("base_unit", "goal", "max_loss"))
    value = {(r["base_unit"], r["goal"], r["max_loss"]): r[column] * scale for r in rows}
    plt = pyplot()
    fig, axes = plt.subplots(1, len(losses), figsize=(1.2 + 0.9 * len(goals) * len(losses),
                                                      1.2 + 0.5 * len(units)),
                             squeeze=False, layout="constrained")
    grids = [np.array([[value.get((u, g, m), np.nan) for g in goals] for u in units])
             for m in losses]
    finite = np.concatenate([g[np.isfinite(g)] for g in grids])
    vmin, vmax = (finite.min(), finite.max()) if finite.size else (0.0, 1.0)
    if metric == "profit":  # centred on zero: red loses money, green makes it
        bound = max(abs(vmin), abs(vmax)) or 1.0
        vmin, vmax = -bound, bound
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
    axes[0][0].set_ylabel("base unit")
    fig.colorbar(image, ax=axes[0].tolist(), label=title)
    fig.suptitle(title)
    return fig


def write_heatmaps(rows, stem):
    """Writes <stem>_success.png and <stem>_profit.png; returns their paths."""
    paths = []
    for metric in METRICS:
        path = f"{stem}_{metric}.png"
        with open(path, "wb") as f:
            f.write(png_bytes(heatmap(rows, metric)))
        paths.append(path)
    return paths
