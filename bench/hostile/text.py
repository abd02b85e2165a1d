"""Summaries of what the server did to the streams, connections and requests, for the
scenarios' one-line reports (times in seconds since `since`)."""

import collections
import statistics

from .h2 import ERROR_NAMES, merge_summaries


def times_summary(times):
    """'3 s x40, 31 s x2' by whole second, or the range and median when they spread wider."""
    if not times:
        return "-"
    counts = collections.Counter(int(t) for t in times)
    if len(counts) <= 6:
        return ", ".join(f"{t} s x{n}" for t, n in sorted(counts.items()))
    return f"{min(times):.1f}-{max(times):.1f} s, median {statistics.median(times):.1f} s"


def resets_summary(keys, since):
    by_code = {}
    for r, stream in keys:
        if stream in r.reset_at:
            by_code.setdefault(r.reset_codes.get(stream), []).append(r.reset_at[stream] - since)
    if not by_code:
        return "no stream reset by the server"
    return "reset by the server: " + "; ".join(
        f"{ERROR_NAMES.get(code, code)} {len(times)} at {times_summary(times)}"
        for code, times in sorted(by_code.items(), key=lambda item: str(item[0])))


def closed_summary(readers, since):
    times = [r.closed_at - since for r in readers if r.closed_at is not None]
    text = f"connections closed by the server {len(times)}/{len(readers)}"
    if times:
        text += f" at {times_summary(times)}"
    return text + f"; server sent {merge_summaries(readers)}"


def statuses_summary(keys):
    counts = collections.Counter(r.statuses[s] for r, s in keys if s in r.statuses)
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items())) or "none"


def h1_outcomes(conns, since):
    """The server's answers to the connections by status, and the closes without one, with their
    times since `since`."""
    answered = collections.defaultdict(list)
    for c in conns:
        if c.answered_at is not None:
            answered[c.status() or "other"].append(c.answered_at - since)
    closed = [c.closed_at - since for c in conns if c.closed_at is not None and c.answered_at is None]
    text = "; ".join(f"{k} x{len(v)} at {times_summary(v)}"
                     for k, v in sorted(answered.items(), key=str))
    return (f"answers {text or 'none'}; closed without an answer {len(closed):,}"
            + (f" at {times_summary(closed)}" if closed else ""))


def counts_text(counts):
    return ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=str)) or "none"


def ended_text(keys, since):
    """When the last of the streams `keys` ended (seconds since `since`), their statuses and
    resets."""
    ended = [r.ended_at[s] - since for r, s in keys if s in r.ended_at]
    if len(ended) == len(keys):
        text = f"all {len(keys)} in {max(ended):.2f} s"
    else:
        text = (f"{len(ended)}/{len(keys)} ended (the last at {max(ended, default=0):.2f} s), "
                f"{sum(1 for r, s in keys if r.alive(s))} open")
    resets = "" if not any(s in r.reset_at for r, s in keys) else "; " + resets_summary(keys, since)
    return f"{text} (answers {statuses_summary(keys)}{resets})"


def stream_outcome(r, stream, since, bound):
    """The server's answer status to the stream, its reset or the connection's close, and when
    (seconds since `since`)."""
    if stream in r.statuses:
        return f"answered {r.statuses[stream]} at {r.status_at[stream] - since:.2f} s"
    if stream in r.reset_at:
        code = r.reset_codes.get(stream)
        return f"reset {ERROR_NAMES.get(code, code)} at {r.reset_at[stream] - since:.2f} s"
    if r.closed:
        return f"connection closed at {r.closed_at - since:.2f} s"
    return f"no answer in {bound:.0f} s"


def outcomes_text(results):
    return "; ".join(f"{outcome} in {secs:.1f} s" for outcome, secs in results)


def slow_reading_text(keys, rate, since):
    readers = list(dict.fromkeys(r for r, _ in keys))
    taken = sum(r.data_bytes.get(s, 0) for r, s in keys)
    return (f"{len(keys)} GET streams read at {rate:,.0f} B/s each: {taken:,} bytes received, "
            f"{sum(1 for r, s in keys if r.alive(s))} open, {resets_summary(keys, since)}, "
            f"{closed_summary(readers, since)}")


def secs_text(t):
    return f"{t * 1000:.0f} ms" if t < 1 else f"{t:.1f} s"


def latency_text(times):
    """The median, p99 and max of `times` (seconds)."""
    if not times:
        return "-"
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    return (f"median {secs_text(statistics.median(times))}, p99 {secs_text(p99)}, "
            f"max {secs_text(times[-1])}")
