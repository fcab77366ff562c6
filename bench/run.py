#!/usr/bin/python3
"""Measures zeld beside a plain WebKitGTK window (with WebKit's defaults, and with the
renderer setting zeld picks on this machine: the fair peer) and a Chromium app window.

Run through bench/run.sh, which builds what is needed and provides the display.
Every contender runs with a fresh data home and profile on the benchmark sidecar
(bench/sidecar.js); contenders alternate round by round. Prints one Markdown
table of medians and ratios.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SIDECAR = ROOT / "bench" / "sidecar.js"
REAL_APP = ROOT / "bench" / "realapp"
COPY_SCRIPT = ROOT / "bench" / "copy" / "run_copy_bench.sh"
READY_LINE = re.compile(rb"zel web: (http://127\.0\.0\.1:\d+)")
WINDOW_SIZE = (1280, 840)
POST_TIMEOUT_S = 60
SETTLE_S = 3
STOP_TIMEOUT_S = 10
TREE_TIMEOUT_S = 30
FLOOD_TIMEOUT_S = 300
FLOOD_LINES = 1_000_000


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes


def read_stat(pid):
    """(state, ppid, session id, start time) of a process, or None once it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    fields = text[text.rindex(")") + 2 :].split()
    return fields[0], int(fields[1]), int(fields[3]), fields[19]


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def environ_holds(pid, marker):
    try:
        return marker in Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return False


def processes_of(roots, marker):
    """Every live process descended from `roots`, or started with `marker` (a
    folder of this run) in its environment: the latter also finds processes that
    left the tree by a double fork."""
    children = {}
    for pid in all_pids():
        stat = read_stat(pid)
        if stat and stat[0] not in "ZX":
            children.setdefault(stat[1], []).append(pid)
    found = set()
    pending = [pid for pid in roots if read_stat(pid)]
    while pending:
        pid = pending.pop()
        if pid not in found:
            found.add(pid)
            pending.extend(children.get(pid, []))
    found.update(pid for pid in all_pids() if pid != os.getpid() and environ_holds(pid, marker))
    return {pid for pid in found if (stat := read_stat(pid)) and stat[0] not in "ZX"}


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    """Processor time (user and system) of a process and of its children it has
    reaped, in ms; 0 once it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return 0
    fields = text[text.rindex(")") + 2 :].split()
    return sum(int(v) for v in fields[11:15]) * 1000 / CLOCK_TICKS


def pss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class Run:
    """One contender's run: a fresh folder (data home, profile, HOME) and the
    processes started for it. `close` ends every process of the run."""

    # The processors every contender's processes run on (None: wherever the system puts them).
    cpus = None

    def __init__(self, parent, name, sidecar_mode="page"):
        self.dir = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=parent))
        self.home = self.dir / "home"
        self.zel_home = self.dir / "zel"
        for folder in (self.home, self.zel_home, self.dir / "workspace"):
            folder.mkdir(mode=0o700)
        (self.zel_home / "bench-sidecar.json").write_text(json.dumps({"mode": sidecar_mode}))
        self.started = []
        self.logs = []

    def env(self, **extra):
        env = dict(os.environ)
        env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            XDG_CACHE_HOME=str(self.home / ".cache"),
            XDG_DATA_HOME=str(self.home / ".local/share"),
            XDG_STATE_HOME=str(self.home / ".local/state"),
            ZEL_HOME=str(self.zel_home),
        )
        env.update(extra)
        return env

    def start(self, argv, env, stdout=None):
        """Starts a program in a session of its own; output goes to the run's folder."""
        name = Path(argv[0]).name
        out = open(self.dir / f"{name}.out", "wb")
        self.logs.append(out)
        cpus = Run.cpus
        process = subprocess.Popen(
            argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout or out, stderr=out, start_new_session=True,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None,
        )
        self.started.append(process)
        return process

    def processes(self):
        return processes_of([p.pid for p in self.started], str(self.dir).encode())

    def result(self, name, timeout):
        """Waits for a file the sidecar writes into its data home and returns its text."""
        path = self.zel_home / name
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {name} from the sidecar within {timeout} s (see {self.dir})")
            if any(p.poll() is not None for p in self.started[:1]):
                raise RuntimeError(f"{self.started[0].args[0]} ended early (see {self.dir})")
            time.sleep(0.01)
        return path.read_text()

    def stop(self, process, timeout=STOP_TIMEOUT_S):
        """SIGTERM, then SIGKILL if it is still there after `timeout`."""
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            log(f"{process.args[0]} ignored SIGTERM for {timeout} s, killing it")
            process.kill()
            process.wait()

    def close(self):
        for _ in range(50):
            left = self.processes()
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait()
        for out in self.logs:
            out.close()

    def __enter__(self):
        return self

    def __exit__(self, error_type, *_):
        self.close()
        if error_type is None:
            shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- contenders


def install_real_app(build):
    """The real-app workload installed from its lockfile into the build tree
    (npm ci, again whenever the lockfile changed); returns its entry script."""
    target = build.resolve() / "bench" / "realapp"
    lock = (REAL_APP / "package-lock.json").read_bytes()
    installed = target / "node_modules" / ".zeld-bench-lock"
    shutil.copytree(REAL_APP, target, dirs_exist_ok=True, ignore=shutil.ignore_patterns("node_modules"))
    if not installed.exists() or installed.read_bytes() != lock:
        log("installing the real app's modules (npm ci)")
        subprocess.run(["npm", "ci", "--omit=dev", "--no-audit", "--no-fund"], cwd=target, check=True,
                       stdout=subprocess.DEVNULL)
        installed.write_bytes(lock)
    return target / "server.js"


# The page the launch rows measure: the benchmark sidecar, or the real app (--workload real).
workload = SIDECAR


def start_zeld(run, build, entry=None):
    """zeld on the workload (or on `entry`). Returns (exec time in ms, shell process)."""
    env = run.env(
        ZEL_WEB_BIN=str(entry or workload),
        ZEL_WORKSPACE=str(run.dir / "workspace"),
        ZEL_LEGACY_HOME=str(run.dir / "no-legacy-home"),
    )
    exec_ms = time.time() * 1000
    return exec_ms, run.start([str(build / "dist" / "zeld")], env)


def start_sidecar_directly(run):
    """node on the workload, as zeld would start it; returns (exec time in ms, the
    URL of its ready line)."""
    exec_ms = time.time() * 1000
    node = run.start(["node", str(workload), "web", "--port", "0", "--host", "127.0.0.1"], run.env(),
                     stdout=subprocess.PIPE)
    line = b""
    deadline = time.monotonic() + 15
    while not (match := READY_LINE.search(line)):
        if time.monotonic() > deadline or node.poll() is not None:
            raise RuntimeError(f"the sidecar printed no ready line (see {run.dir})")
        line += node.stdout.readline()
    return exec_ms, match.group(1).decode()


def start_webview(run, build):
    exec_ms, url = start_sidecar_directly(run)
    return exec_ms, run.start([str(build / "bench" / "bench_webview"), url], run.env())


def can_open_a_render_node(folder=Path("/dev/dri")):
    """As zeld decides: a GPU render node this process may open for drawing."""
    for node in sorted(folder.glob("renderD*")) if folder.is_dir() else []:
        try:
            os.close(os.open(node, os.O_RDWR | os.O_CLOEXEC))
            return True
        except OSError:
            pass
    return False


def zeld_renderer_env():
    """The renderer setting zeld picks on this machine: shared memory instead of
    DMA-BUF when no render node can be opened, unless the environment chose."""
    if "WEBKIT_DISABLE_DMABUF_RENDERER" in os.environ or can_open_a_render_node():
        return {}
    return {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}


def start_webview_fair(run, build):
    """The plain window with the renderer setting zeld picks here: the fair peer."""
    exec_ms, url = start_sidecar_directly(run)
    return exec_ms, run.start([str(build / "bench" / "bench_webview"), url], run.env(**zeld_renderer_env()))


def chromium_flags(run):
    flags = [
        f"--user-data-dir={run.dir / 'profile'}",
        "--no-first-run",
        "--no-default-browser-check",
        f"--window-size={WINDOW_SIZE[0]},{WINDOW_SIZE[1]}",
    ]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return flags


def start_chromium(run, _build):
    exec_ms, url = start_sidecar_directly(run)
    return exec_ms, run.start(["chromium", f"--app={url}", *chromium_flags(run)], run.env())


CONTENDERS = {"zeld": start_zeld, "webview-fair": start_webview_fair, "webview": start_webview,
              "chromium": start_chromium}


# ---------------------------------------------------------------- measurements


def measure_start_and_memory(scratch, build, name):
    """One run of a contender: exec → the page script's POST (ms), then 3 s later
    the PSS of all its processes and of its shell process (MiB)."""
    with Run(scratch, name) as run:
        exec_ms, shell = CONTENDERS[name](run, build)
        post_ms = int(run.result("page-post-ms", POST_TIMEOUT_S))
        # Every live process of the contender as the page's script posts (within
        # the poll's 10 ms); a process that ended before is counted in the parent
        # that reaped it.
        until_page = sum(cpu_ms(pid) for pid in run.processes())
        time.sleep(SETTLE_S)
        processes = run.processes()
        total = sum(pss_kib(pid) for pid in processes) / 1024
        own = pss_kib(shell.pid) / 1024
        run.stop(shell)
        return {"start_ms": post_ms - exec_ms, "cpu_ms": until_page, "total_pss": total, "shell_pss": own,
                "processes": len(processes)}


def tree_alive(tree):
    return [p for p in tree if (stat := read_stat(p["pid"])) and stat[3] == p["start"] and stat[0] not in "ZX"]


def measure_tree_gone(scratch, build, sig):
    """zeld on a sidecar that started a tree of six processes (one a setsid
    daemon): ms from `sig` to zeld until none of them is alive."""
    with Run(scratch, "zeld-tree", sidecar_mode="tree") as run:
        _, shell = start_zeld(run, build, SIDECAR)
        run.result("page-post-ms", POST_TIMEOUT_S)
        tree = json.loads(run.result("tree-pids.json", POST_TIMEOUT_S))
        if len(tree_alive(tree)) != 6:
            raise RuntimeError(f"the sidecar's tree is not complete: {tree}")
        # A process's pidfd turns readable when it has ended: waiting on them costs
        # no processor time, which the dying processes need on a loaded machine.
        pidfds = [os.pidfd_open(p["pid"]) for p in tree]
        try:
            if len(tree_alive(tree)) != 6:
                raise RuntimeError(f"a process of the sidecar's tree ended early: {tree}")
            waiting = select.poll()
            for fd in pidfds:
                waiting.register(fd, select.POLLIN)
            start = time.perf_counter()
            shell.send_signal(sig)
            deadline = start + TREE_TIMEOUT_S
            left = len(pidfds)
            while left:
                timeout_ms = (deadline - time.perf_counter()) * 1000
                ready = waiting.poll(max(timeout_ms, 0)) if timeout_ms > 0 else []
                if not ready:
                    log(f"tree still alive {TREE_TIMEOUT_S} s after {sig.name}")
                    return float("inf")
                for fd, _ in ready:
                    waiting.unregister(fd)
                    left -= 1
            gone_ms = (time.perf_counter() - start) * 1000
        finally:
            for fd in pidfds:
                os.close(fd)
        run.stop(shell)
        return gone_ms


def count_lines(path):
    with open(path, "rb") as f:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))


def measure_log_under_zeld(scratch, build):
    """The flooding sidecar's own time for 1,000,000 lines under zeld (ms)."""
    with Run(scratch, "zeld-flood", sidecar_mode="flood") as run:
        _, shell = start_zeld(run, build, SIDECAR)
        flood_ms = float(run.result("flood-ms", FLOOD_TIMEOUT_S))
        run.stop(shell)
        captured = count_lines(run.zel_home / "logs" / "sidecar.log")
        if captured < FLOOD_LINES:
            log(f"zeld's sidecar log holds only {captured} lines")
        return flood_ms


def measure_log_direct(scratch):
    """The same script run directly with standard output to /dev/null (ms)."""
    with Run(scratch, "direct-flood", sidecar_mode="flood") as run:
        with open(os.devnull, "wb") as devnull:
            node = run.start(["node", str(SIDECAR), "web", "--port", "0", "--host", "127.0.0.1"], run.env(),
                             stdout=devnull)
        flood_ms = float(run.result("flood-ms", FLOOD_TIMEOUT_S))
        run.stop(node)
        return flood_ms


def measure_copy(build, scratch, rounds):
    """copy_tree vs `cp -a` on a generated 1 GB tree of small files (s per round)."""
    out = subprocess.run(
        [str(COPY_SCRIPT), str(build), str(scratch / "copy"), str(rounds)],
        check=True, stdout=subprocess.PIPE, text=True,
    ).stdout
    log(out.strip().replace("\n", "\n       "))
    copy = [float(v) for v in re.findall(r"copy_tree ([\d.]+) s", out)]
    cp = [float(v) for v in re.findall(r"cp -a\s+([\d.]+) s", out)]
    if "copy identical to source" not in out:
        log("the copy differs from its source")
    return copy, cp


# ---------------------------------------------------------------- report


def median(values):
    return statistics.median(values) if values else None


def fmt(value, digits=0):
    if value is None:
        return "—"
    return "∞" if value == float("inf") else f"{value:,.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b == 0 or float("inf") in (a, b):
        return "—"
    return f"{a / b:.2f}"


def table(results, rounds):
    head = ("| Measure (median of {} rounds) | zeld | webview, zeld's renderer | webview | chromium | reference "
            "| zeld / webview, zeld's renderer | zeld / webview | zeld / chromium | zeld / reference |").format(rounds)
    rows = [head, "|" + "---|" * 10]

    def row(label, values, digits=0, reference=None, ratios=True):
        z, f, w, c = (median(values.get(k, [])) for k in ("zeld", "webview-fair", "webview", "chromium"))
        r = median(reference) if reference is not None else None
        shown = [ratio(z, f), ratio(z, w), ratio(z, c), ratio(z, r)] if ratios else ["—"] * 4
        cells = [label, fmt(z, digits), fmt(f, digits), fmt(w, digits), fmt(c, digits), fmt(r, digits), *shown]
        rows.append("| " + " | ".join(cells) + " |")

    def spread(label, values):
        """The minimum and maximum beside a row of medians."""
        cells = [label] + [
            f"{fmt(min(v))}–{fmt(max(v))}" if (v := values.get(k)) else "—"
            for k in ("zeld", "webview-fair", "webview", "chromium")
        ] + ["—"] * 5
        rows.append("| " + " | ".join(cells) + " |")

    contenders = results.get("contenders", {})
    if contenders:
        pick = lambda key: {k: [r[key] for r in v if key in r] for k, v in contenders.items()}
        row("exec → page script POST (ms)", pick("start_ms"))
        spread("  min–max (ms)", pick("start_ms"))
        row("processor time, all processes, until the page (ms)", pick("cpu_ms"))
        spread("  min–max (ms)", pick("cpu_ms"))
        row("total PSS, all processes (MiB)", pick("total_pss"), 1)
        shell = pick("shell_pss")
        shell.pop("chromium", None)
        row("shell process PSS (MiB)", shell, 1)
        row("processes counted", pick("processes"), ratios=False)
    if "tree_term" in results:
        row("tree of 6 gone after SIGTERM to zeld (ms)", {"zeld": results["tree_term"]}, 1)
        row("tree of 6 gone after SIGKILL to zeld (ms)", {"zeld": results["tree_kill"]}, 1)
    if "log_zeld" in results:
        row("1,000,000 × 60 B lines to stdout (ms); reference: stdout to /dev/null",
            {"zeld": results["log_zeld"]}, 0, results["log_direct"])
    if "copy_tree" in results:
        row("copy 1 GB of small files (s); reference: `cp -a`", {"zeld": results["copy_tree"]}, 2,
            results["cp_a"])
    return "\n".join(rows)


# ---------------------------------------------------------------- main


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rounds", nargs="?", type=int, default=15,
                        help="rounds of each measurement (launch rows: at least 15 to read the spread)")
    parser.add_argument("--cpus", type=int, metavar="N",
                        help="run every contender (every process it starts) on N processors: the last N "
                             "this bench may use")
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--workload", choices=("sidecar", "real"), default="sidecar",
                        help="the launch rows' page: the benchmark sidecar, or the real app (Express, EJS "
                             "and the usual middleware, installed from bench/realapp's lockfile)")
    parser.add_argument("--skip-start", action="store_true", help="skip start-up time and memory")
    parser.add_argument("--skip-tree", action="store_true", help="skip the tree-gone latency")
    parser.add_argument("--skip-log", action="store_true", help="skip the log capture")
    parser.add_argument("--skip-copy", action="store_true", help="skip the 1 GB copy")
    parser.add_argument("--only", choices=sorted(CONTENDERS), action="append", help="run only these contenders")
    return parser.parse_args()


def run_all(args, scratch):
    results = {}
    if not args.skip_start:
        names = args.only or list(CONTENDERS)
        results["contenders"] = {name: [] for name in names}
        for round_ in range(1, args.rounds + 1):
            for name in names:
                result = measure_start_and_memory(scratch, args.build, name)
                log(f"round {round_} {name}: {json.dumps({k: round(v, 1) for k, v in result.items()})}")
                results["contenders"][name].append(result)
    if not args.skip_tree:
        results["tree_term"], results["tree_kill"] = [], []
        for round_ in range(1, args.rounds + 1):
            for key, sig in (("tree_term", signal.SIGTERM), ("tree_kill", signal.SIGKILL)):
                results[key].append(measure_tree_gone(scratch, args.build, sig))
                log(f"round {round_} tree gone after {sig.name}: {results[key][-1]:.1f} ms")
    if not args.skip_log:
        results["log_zeld"], results["log_direct"] = [], []
        for round_ in range(1, args.rounds + 1):
            results["log_zeld"].append(measure_log_under_zeld(scratch, args.build))
            results["log_direct"].append(measure_log_direct(scratch))
            log(f"round {round_} log: zeld {results['log_zeld'][-1]:.0f} ms, "
                f"/dev/null {results['log_direct'][-1]:.0f} ms")
    if not args.skip_copy:
        results["copy_tree"], results["cp_a"] = measure_copy(args.build, scratch, args.rounds)
    return results


def choose_cpus(count):
    allowed = sorted(os.sched_getaffinity(0))
    if count < 1 or count > len(allowed):
        sys.exit(f"bench: --cpus {count}: this bench may use {len(allowed)} processors")
    return set(allowed[-count:])


def conditions(args):
    cpus = f"{len(Run.cpus)} processors ({','.join(map(str, sorted(Run.cpus)))})" if Run.cpus else \
        f"all {len(os.sched_getaffinity(0))} processors"
    page = "the real app" if args.workload == "real" else "the benchmark sidecar"
    return f"{args.rounds} rounds, {page}, {cpus}, load average {os.getloadavg()[0]:.1f} at the end"


def main():
    args = parse_args()
    if args.cpus:
        Run.cpus = choose_cpus(args.cpus)
    global workload
    if args.workload == "real" and not args.skip_start:
        workload = install_real_app(args.build)
    # SIGTERM (and SIGHUP) end the run like Ctrl+C: every started process is ended.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))
    scratch = Path(tempfile.mkdtemp(prefix="zeld-bench-"))
    failed = False
    try:
        results = run_all(args, scratch)
    except Exception:
        failed = True  # not on Ctrl+C or SIGTERM: then nothing is kept
        raise
    finally:
        # Whatever a failed run left behind carries the scratch folder in its environment.
        for pid in processes_of([], str(scratch).encode()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if failed:
            log(f"kept the failed run's folders in {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    (args.build / "bench").mkdir(parents=True, exist_ok=True)
    results["conditions"] = conditions(args)
    (args.build / "bench" / "results.json").write_text(json.dumps(results, indent=2))
    print(table(results, args.rounds))
    print(f"\nConditions: {results['conditions']}.")


if __name__ == "__main__":
    main()
