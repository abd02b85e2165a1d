"""The server process measured from outside while a scenario runs: resident memory,
descriptors and CPU from /proc, and the request and handlers' budgets read from its memory."""

import os
import subprocess
import sys
import threading
import time


def cpu_seconds(pid):
    sample = proc_sample(pid)
    return sample[2] if sample else 0.0


def settle(pid, idle_rate, bound=30):
    """Waits until the server's CPU use over one second is back near idle (at most `bound` s), so
    that work a phase left running is counted in it."""
    deadline = time.monotonic() + bound
    last = cpu_seconds(pid)
    while time.monotonic() < deadline:
        time.sleep(1)
        now = cpu_seconds(pid)
        if now - last <= idle_rate + 0.03:
            return
        last = now


class RssSampler:
    """A process's resident memory, sampled every 100 ms in a thread until stop(), which returns
    (before, peak, after) in MB."""

    def __init__(self, pid):
        self.pid = pid
        self.before = self.peak = self.rss()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def rss(self):
        sample = proc_sample(self.pid)
        return sample[0] / 1024 if sample else 0.0

    def run(self):
        while not self.done.wait(0.1):
            self.peak = max(self.peak, self.rss())

    def stop(self):
        self.done.set()
        self.thread.join()
        after = self.rss()
        return self.before, max(self.peak, after), after


def next_part(pid, pause=3):
    """Between the parts of a scenario: prints what is pending, waits `pause` s and tells whether
    the server still runs."""
    sys.stdout.flush()
    time.sleep(pause)
    return proc_sample(pid) is not None


def budgets_text(trace, since):
    return (f"request/handlers' budget held MiB each second: {trace.series(since)}" if trace.handler_budget
            else f"request budget held MiB each second: {trace.series(since)}")


def proc_sample(pid):
    """(VmRSS kB, descriptors, CPU seconds) of a live process, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
        if "\nState:\tZ" in status or "\nState:\tX" in status:
            return None
        rss = int(status.split("VmRSS:")[1].split()[0])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return rss, fds, cpu
    except (OSError, IndexError, ValueError):
        return None


# The server's request memory budget, read from its memory without its help: the function-local
# static `budget` of kestrom::api::process_request_budget() is a std::shared_ptr<RequestBudget>
# whose first word points at the budget, laid out as capacity, reserve and held (8 bytes each).
# process_handler_budget()'s static, the handlers' budget, is a RequestBudget too.
BUDGET_SYMBOL = "_ZZN7kestrom3api22process_request_budgetEvE6budget"


BUDGET_CAPACITY = 256 * 1024 * 1024


HANDLER_BUDGET_SYMBOL = "_ZZN7kestrom3api22process_handler_budgetEvE6budget"


HANDLER_BUDGET_CAPACITY = 224 * 1024 * 1024


class BudgetReader:
    """The bytes of a budget (by default the request budget) that a server process holds, through
    /proc/PID/mem (which needs the right to trace it: root, or the same user with ptrace allowed).
    held() is 0 before the budget exists and None when it cannot be read: no such symbol in the
    binary, a capacity other than the one expected (another layout), or memory that cannot be
    read; `why` says which."""

    def __init__(self, pid, symbol=BUDGET_SYMBOL, capacity=BUDGET_CAPACITY):
        self.pid = int(pid)
        self.symbol, self.capacity = symbol, capacity
        self.address = None
        self.checked = False
        self.mem = None
        self.why = None
        exe = f"/proc/{self.pid}/exe"
        try:
            listing = subprocess.run(["nm", "--defined-only", exe], capture_output=True, text=True,
                                     timeout=60).stdout
        except (OSError, subprocess.SubprocessError) as e:
            self.why = f"nm failed ({e.__class__.__name__})"
            return
        offset = next((int(line.split()[0], 16) for line in listing.splitlines()
                       if line.endswith(" " + symbol)), None)
        if offset is None:
            self.why = "no budget symbol in the binary"
            return
        try:
            target = os.readlink(exe)
            with open(f"/proc/{self.pid}/maps") as f:
                starts = [int(fields[0].split("-")[0], 16) for fields in map(str.split, f)
                          if len(fields) >= 6 and fields[2] == "00000000"
                          and " ".join(fields[5:]) == target]
            self.mem = open(f"/proc/{self.pid}/mem", "rb", buffering=0)
        except OSError as e:
            self.why = f"cannot read the process ({e.__class__.__name__})"
            return
        if not starts:
            self.why = "the binary's mapping not found"
            return
        # A position-independent executable: the symbol's value is relative to its load base.
        self.address = min(starts) + offset

    def word(self, address):
        self.mem.seek(address)
        data = self.mem.read(8)
        if len(data) != 8:
            raise OSError("short read")
        return int.from_bytes(data, "little")

    def held(self):
        if self.address is None:
            return None
        try:
            pointer = self.word(self.address)
            if pointer == 0:
                return 0
            if not self.checked:
                capacity = self.word(pointer)
                if capacity != self.capacity:
                    self.address, self.why = None, f"capacity reads {capacity}, not {self.capacity}"
                    return None
                self.checked = True
            return self.word(pointer + 16)
        except (OSError, ValueError) as e:
            self.address, self.why = None, f"cannot read the budget ({e.__class__.__name__})"
            return None


def mib(value):
    """Bytes as MiB with two decimals, or "?" when unknown."""
    return "?" if value is None else f"{value / 1048576:.2f}"


class MemoryTrace:
    """The server's RSS (kB) and request budget held (bytes, None when unreadable), and with
    `handlers` the handlers' budget held, sampled every 100 ms in a thread from its creation until
    stop()."""

    def __init__(self, pid, handlers=False):
        self.pid = int(pid)
        self.budget = BudgetReader(self.pid)
        self.handler_budget = (BudgetReader(self.pid, HANDLER_BUDGET_SYMBOL, HANDLER_BUDGET_CAPACITY)
                               if handlers else None)
        self.started = time.monotonic()
        self.samples = []  # (seconds since the start, RSS kB, budget bytes)
        self.handler_samples = []  # the handlers' budget held at each sample, with `handlers`
        self.sample()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        proc = proc_sample(self.pid)
        if self.handler_budget:
            self.handler_samples.append(self.handler_budget.held())
        self.samples.append((time.monotonic() - self.started, proc[0] if proc else None,
                             self.budget.held()))

    def run(self):
        while not self.done.wait(0.1):
            self.sample()

    def stop(self):
        self.done.set()
        self.thread.join()
        self.sample()

    def now(self):
        return time.monotonic() - self.started

    def text(self, since=0.0, until=None):
        """RSS and budget at `since`, their peaks up to `until` (default: now) and at `until`."""
        until = self.now() if until is None else until
        picked = [i for i, x in enumerate(self.samples) if since - 0.15 <= x[0] <= until + 0.15]
        picked = picked or [len(self.samples) - 1]
        window = [self.samples[i] for i in picked]
        rss = [x[1] for x in window if x[1] is not None]

        def spread(values):
            known = [b for b in values if b is not None]
            return f"{mib(values[0])}/{mib(max(known) if known else None)}/{mib(values[-1])}"

        text = (f"RSS MB {rss[0] / 1024:.0f}/{max(rss) / 1024:.0f}/{rss[-1] / 1024:.0f}" if rss
                else "RSS ?") + f", budget MiB {spread([x[2] for x in window])}"
        if self.handler_budget:
            text += f", handlers' budget MiB {spread([self.handler_samples[i] for i in picked])}"
        return text

    def series(self, since=0.0, until=None, every=1.0):
        """The request budget held (and with `handlers` the handlers' budget, after a slash) in MiB
        every `every` s from `since` to `until` (default: now), times since `since`."""
        until = self.now() if until is None else until
        points, at = [], since
        while at <= until + 0.05:
            i = max((k for k, x in enumerate(self.samples) if x[0] <= at + 0.05), default=0)
            value = "?" if self.samples[i][2] is None else f"{self.samples[i][2] / 1048576:.0f}"
            if self.handler_budget:
                held = self.handler_samples[i]
                value += "/" + ("?" if held is None else f"{held / 1048576:.0f}")
            points.append(f"{at - since:.0f}: {value}")
            at += every
        return ", ".join(points)

    def at(self, t):
        """'RSS MB, budget MiB' at `t` s since the start."""
        before = [x for x in self.samples if x[0] <= t + 0.15] or self.samples[:1]
        _, rss, budget = before[-1]
        return f"{'?' if rss is None else f'{rss / 1024:.0f}'} MB/{mib(budget)} MiB"
