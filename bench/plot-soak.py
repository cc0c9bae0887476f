#!/usr/bin/python3
"""Draws the samples of bench/run-soak as a 900x600 PNG: resident memory, open
descriptors, threads and the window's event-loop lag over time, one panel
each. The line is the reading every 10 s; the band behind it spans the lowest
and highest readings within each 10 s, so that a round's connections coming and
going are told apart from a climb. Uses Debian's python3-matplotlib.

    bench/plot-soak.py SOAK.CSV OUT.PNG [--warmup SECONDS]
"""
import argparse
import csv

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import MaxNLocator  # noqa: E402


def column(rows, key, scale=1.0):
    out = []
    for r in rows:
        v = float(r[key])
        out.append(v / scale if v >= 0 else float("nan"))
    return out


def main():
    ap = argparse.ArgumentParser(description="Plot bench/run-soak samples.")
    ap.add_argument("csv")
    ap.add_argument("png")
    ap.add_argument("--warmup", type=float, default=120,
                    help="seconds shaded as warm-up (default 120)")
    a = ap.parse_args()
    rows = list(csv.DictReader(open(a.csv)))
    if not rows:
        raise SystemExit(f"plot-soak: {a.csv} has no samples")
    t = [float(r["time_s"]) / 60 for r in rows]

    fig, ax = plt.subplots(4, 1, sharex=True, figsize=(9, 6), dpi=100)
    panels = [
        ("RSS (MiB)", "rss_kib", "rss_min_kib", "rss_max_kib", 1024, "tab:blue"),
        ("open fds", "fds", "fds_min", "fds_max", 1, "tab:orange"),
        ("threads", "threads", "threads_min", "threads_max", 1, "tab:green"),
    ]
    for p, (label, key, lo, hi, scale, color) in zip(ax, panels):
        # A row's band covers the 10 s before its time; its line is the reading then.
        high = column(rows, hi, scale)
        p.fill_between(t, column(rows, lo, scale), high, step="pre", color=color, alpha=0.2,
                       linewidth=0, label="min-max in 10 s")
        p.plot(t, column(rows, key, scale), color=color, linewidth=1.2, label="sample")
        p.set_ylabel(label, fontsize=8)
        top = max((v for v in high if v == v), default=1)  # v == v: not NaN
        p.set_ylim(0, top * 1.25)
        p.yaxis.set_major_locator(MaxNLocator(nbins=4, integer=True))
    ax[0].legend(loc="lower right", fontsize=7, ncol=2)
    # The checks' connections come and go; what is left is what a leak raises.
    ax[1].plot(t, column(rows, "other_fds"), color="black", linewidth=1, linestyle="--",
               label="other than TCP")
    ax[1].plot(t, column(rows, "tcp_stale"), color="tab:red", linewidth=1, linestyle=":",
               label="TCP open 10 s before too")
    ax[1].legend(loc="upper right", fontsize=7, ncol=4)

    lag = ax[3]
    lag.plot(t, column(rows, "lag_max_ms"), color="tab:red", linewidth=1, label="max")
    lag.plot(t, column(rows, "lag_p99_ms"), color="tab:purple", linewidth=1, label="p99")
    lag.plot(t, column(rows, "lag_p50_ms"), color="black", linewidth=1, label="p50")
    lag.set_yscale("log")
    lag.set_ylabel("lag (ms)", fontsize=8)
    lag.set_xlabel("minutes", fontsize=8)
    lag.legend(loc="upper right", fontsize=7, ncol=3)

    for p in ax:
        p.tick_params(labelsize=7)
        p.grid(True, alpha=0.3)
        if a.warmup > 0:
            p.axvspan(0, a.warmup / 60, color="grey", alpha=0.12, linewidth=0)
    rounds = rows[-1]["rounds"]
    fig.suptitle(f"Korbo soak: {rows[-1]['time_s']} s, {rounds} rounds begun "
                 f"(warm-up shaded)", fontsize=9)
    fig.tight_layout()
    fig.savefig(a.png)


if __name__ == "__main__":
    main()
