"""matplotlib without a display, and figures as PNG bytes."""

import base64
import io

# Text drawn as written: no mathtext between two $ signs and no TeX, whatever
# matplotlib's settings say. Every text that holds what the user typed (the
# currency) is drawn so: "$x^$" is a currency, not a formula that fails.
LITERAL = {"parse_math": False, "usetex": False}


def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def png_bytes(fig):
    plt = pyplot()
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=100, bbox_inches="tight")
    plt.close(fig)
    return buffer.getvalue()


def data_uri(fig):
    return "data:image/png;base64," + base64.b64encode(png_bytes(fig)).decode("ascii")
