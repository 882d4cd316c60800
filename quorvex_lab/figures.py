"""matplotlib without a display, and figures as PNG bytes."""

import base64
import io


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
