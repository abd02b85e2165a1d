"""The monitor that probes /health and samples the server while a scenario runs, and
the table of its results."""

import json
import os
import signal
import statistics
import threading
import time

from .h1 import get
from .measure import BudgetReader, mib, proc_sample


# The bench ends a server whose resident memory passes this (MB), so that a server that grows
# without bound cannot exhaust a shared machine: HOSTILE_RSS_CEILING_MB overrides it.
RSS_CEILING_MB = int(os.environ.get("HOSTILE_RSS_CEILING_MB", "4096"))


def monitor(pid, port, out):
    pid, port = int(pid), int(port)
    phase = {"during": True, "done": False}
    signal.signal(signal.SIGUSR1, lambda *_: phase.update(during=False))
    signal.signal(signal.SIGTERM, lambda *_: phase.update(done=True))
    budget = BudgetReader(pid)
    open(out + ".ready", "w").close()
    before = proc_sample(pid)
    budget_before = budget.held()
    result = {"died": before is None}
    if before is None:
        json.dump(result, open(out, "w"))
        return
    peak_rss, peak_fds = before[0], before[1]
    peak_budget = [budget_before]

    def guard(rss):
        if rss > RSS_CEILING_MB * 1024 and "ceiling_at" not in result:
            result["ceiling_at"] = round(time.monotonic() - started, 1)
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def sample_budget():
        held = budget.held()
        if held is not None:
            peak_budget[0] = max(peak_budget[0] or 0, held)
        return held

    latencies, failures = [], [0]
    lock = threading.Lock()
    probes = []

    def probe():
        try:
            status, secs = get(port, "/health", 5)
            ok = status == 200
        except (OSError, ValueError):
            ok = False
        with lock:
            if ok:
                latencies.append(secs)
            else:
                failures[0] += 1

    started = time.monotonic()
    tick = 0
    end_cpu = None
    while phase["during"] and not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            result["died"] = True
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        guard(sample[0])
        sample_budget()
        if tick % 2 == 0:
            t = threading.Thread(target=probe, daemon=True)
            t.start()
            probes.append(t)
        tick += 1
        time.sleep(0.1)
    during_secs = time.monotonic() - started
    sample = proc_sample(pid)
    if sample:
        end_cpu = sample[2]
    # The peak also covers the wait before "after": work the clients started may outlive them.
    while not phase["done"]:
        sample = proc_sample(pid)
        if sample is None:
            break
        peak_rss, peak_fds = max(peak_rss, sample[0]), max(peak_fds, sample[1])
        guard(sample[0])
        sample_budget()
        time.sleep(0.1)
    for t in probes:
        t.join(6)
    after = proc_sample(pid)
    budget_after = sample_budget() if after else None
    result.update(
        rss=[before[0], peak_rss, after[0] if after else None],
        budget=[budget_before, peak_budget[0], budget_after],
        budget_why=budget.why,
        fds=[before[1], peak_fds, after[1] if after else None],
        cpu_during=(end_cpu - before[2]) if end_cpu is not None else None,
        cpu_total=(after[2] - before[2]) if after else None,
        during_secs=during_secs,
        after_secs=time.monotonic() - started - during_secs,
        probes=len(probes),
        failed=failures[0],
        latencies=sorted(latencies),
    )
    result["died"] = result["died"] or after is None
    with open(out, "w") as f:
        json.dump(result, f)


def table(paths):
    def mb(kb):
        return "-" if kb is None else f"{kb / 1024:.0f}"

    def num(v):
        return "-" if v is None else str(v)

    rows = [("scenario", "RSS MB before/peak/after", "budget MiB before/peak/after",
             "fds before/peak/after", "/health ms median/max", "failed/probes", "CPU s", "died")]
    notes = []
    for path in paths:
        with open(path) as f:
            r = json.load(f)
        name = r.get("name", os.path.basename(path))
        if "rss" not in r:
            rows.append((name, "-", "-", "-", "-", "-", "-", "yes"))
        else:
            lat = r["latencies"]
            health = (f"{statistics.median(lat) * 1000:.1f}/{max(lat) * 1000:.1f}" if lat else "-")
            cpu = "-" if r["cpu_total"] is None else f"{r['cpu_total']:.2f}"
            died = (f"killed at {r['ceiling_at']} s, RSS past {RSS_CEILING_MB} MB"
                    if "ceiling_at" in r else "YES" if r["died"] else "no")
            budget = "/".join(mib(v) for v in r.get("budget", [None] * 3))
            rows.append((name, "/".join(mb(v) for v in r["rss"]), budget,
                         "/".join(num(v) for v in r["fds"]),
                         health, f"{r['failed']}/{r['probes']}", cpu, died))
        why = f"; budget not read: {r['budget_why']}" if r.get("budget_why") else ""
        notes.append(f"{name}: {r.get('note', '').strip()} [during {r.get('during_secs', 0):.0f} s, "
                     f"after sampled {r.get('after_secs', 0):.0f} s later{why}]")
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for i, row in enumerate(rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print()
    for n in notes:
        print(n)


def annotate(path, name, note_file):
    with open(path) as f:
        r = json.load(f)
    r["name"] = name
    try:
        with open(note_file) as f:
            r["note"] = " ".join(line.strip() for line in f if line.strip())
    except OSError:
        r["note"] = ""
    with open(path, "w") as f:
        json.dump(r, f)
