"""Benchmarks of tabulo, built as the Debian package builds it, against the
same form with nothing of its own, the bare toolkit frame, zenity --forms, yad
--form and the same form in plain GTK 3,
each pair measured interleaved in the same run. Prints a table and writes the
start-up plot to doc/startup.png. Run through bench/run-bench."""
import datetime
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display as xdisplay

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
RUNS = int(os.environ.get("BENCH_RUNS", "25"))
TABULO = os.path.join(BUILD, "tabulo")
PROGRAMS = {
    "tabulo": [TABULO],
    # The floor: the same form with nothing of Tabulo's own.
    "bare form": [os.path.join(BUILD, "bench", "bare_form")],
    # Tabulo bound lazily, to price the package's -z now.
    "tabulo, lazy binding": [os.path.join(BUILD, "bench", "tabulo_lazy")],
    "bare frame": [os.path.join(BUILD, "bench", "bare_frame")],
    # Reference only: the cost of the first text on screen (fonts), which an empty frame never pays.
    "bare frame + one label": [os.path.join(BUILD, "bench", "bare_frame"), "--label"],
    "zenity --forms": ["zenity", "--forms", "--title=", "--add-entry=Nome", "--add-entry=Cognome",
                       "--add-entry=Classe", "--add-entry=Sezione", "--add-entry=Data di Nascita"],
    # References: the same form with no toolkit above GTK, and another GTK form tool.
    "plain GTK 3 form": [os.path.join(BUILD, "bench", "gtk_form")],
    "yad --form": ["yad", "--form", "--title=", "--field=Nome", "--field=Cognome",
                   "--field=Classe", "--field=Sezione", "--field=Data di Nascita"],
}
rows = []   # (what, figure, target, verdict)


def summary(values):
    return statistics.median(values), min(values), max(values)


def fmt_ms(values):
    med, lo, hi = summary(values)
    return "%.1f ms (min %.1f, max %.1f)" % (med * 1e3, lo * 1e3, hi * 1e3)


def fmt_us(values):
    med, lo, hi = summary(values)
    return "%.0f µs (min %.0f, max %.0f)" % (med * 1e6, lo * 1e6, hi * 1e6)


def verdict(ok):
    return "met" if ok else "MISSED"


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def start_once(screen, command, workdir):
    """Seconds from exec to the first map of a top-level window, and the
    resident memory once that window has been shown and left idle."""
    while screen.pending_events():
        screen.next_event()
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    mapped = None
    deadline = start + 30
    while mapped is None:
        if not screen.pending_events():
            select.select([screen.fileno()], [], [], max(0.0, deadline - time.perf_counter()))
            if time.perf_counter() > deadline:
                process.kill()
                raise RuntimeError("%s never mapped a window" % command[0])
            if not screen.pending_events():
                continue
        event = screen.next_event()
        if event.type == X.MapNotify:
            mapped = time.perf_counter() - start
    time.sleep(1.0)
    rss = resident_kib(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return mapped, rss


def bench_startup():
    screen = xdisplay.Display()
    screen.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    times = {name: [] for name in PROGRAMS}
    memory = {name: [] for name in PROGRAMS}
    workdir = tempfile.mkdtemp(prefix="tabulo-bench-")
    for name, command in PROGRAMS.items():      # warm the caches once, unmeasured
        start_once(screen, command, workdir)
    for _ in range(RUNS):
        for name, command in PROGRAMS.items():  # interleaved: A B C A B C ...
            mapped, rss = start_once(screen, command, workdir)
            times[name].append(mapped)
            memory[name].append(rss)
    shutil.rmtree(workdir, True)
    screen.close()

    for name in PROGRAMS:
        rows.append(("start-up, " + name, fmt_ms(times[name]), "", ""))

    def ratio(values, what, other, target=None):
        r = statistics.median(values["tabulo"]) / statistics.median(values[other])
        if target is None:
            rows.append(("%s tabulo / %s" % (what, other), "%.2f" % r, "(reference)", ""))
        else:
            rows.append(("%s tabulo / %s" % (what, other), "%.2f" % r, "≤ %.2f" % target,
                         verdict(r <= target)))

    # The floor Tabulo can reach is the same form with nothing of its own.
    ratio(times, "start-up", "bare form", 1.03)
    ratio(times, "start-up", "zenity --forms", 0.70)
    for other in ("tabulo, lazy binding", "bare frame + one label", "bare frame",
                  "plain GTK 3 form", "yad --form"):
        ratio(times, "start-up", other)
    for name in PROGRAMS:
        med, lo, hi = summary(memory[name])
        rows.append(("resident memory, " + name, "%.1f MiB (min %.1f, max %.1f)" %
                     (med / 1024, lo / 1024, hi / 1024), "", ""))
    ratio(memory, "memory", "bare form", 1.03)
    for other in ("tabulo, lazy binding", "bare frame + one label", "bare frame",
                  "plain GTK 3 form", "yad --form"):
        ratio(memory, "memory", other)
    plot_startup(times)


def plot_startup(times):
    data = tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False)
    names = list(times)
    for run in range(len(times[names[0]])):
        data.write(" ".join("%.3f" % (times[n][run] * 1e3) for n in names) + "\n")
    data.close()
    output = os.path.join(ROOT, "doc", "startup.png")
    script = """
set terminal png size 1400,450
set output '%s'
set title 'Start-up, exec to first window map (%d runs each, interleaved)'
set ylabel 'milliseconds'
set style data boxplot
set style boxplot outliers pointtype 7
set style fill solid 0.4 border -1
set xtics (%s)
set yrange [0:*]
unset key
plot %s
""" % (output, RUNS, ", ".join("'%s' %d" % (n, i + 1) for i, n in enumerate(names)),
       ", ".join("'%s' using (%d):%d" % (data.name, i + 1, i + 1) for i in range(len(names))))
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    os.unlink(data.name)


def insert_bench(*args):
    done = subprocess.run([os.path.join(BUILD, "bench", "insert_bench"), *args],
                          stdout=subprocess.PIPE, check=True, text=True)
    samples = {}
    for line in done.stdout.split("\n"):
        if line.strip():
            key, value = line.split()
            samples.setdefault(key, []).append(float(value))
    return samples


def bench_insert():
    data = tempfile.mkdtemp(prefix="insert-", dir=BUILD)
    rounds, per_round = 20, 500   # 10,000 records a side
    samples = insert_bench("insert", data, str(rounds), str(per_round))
    shutil.rmtree(data, True)
    rows.append(("one Inserisci (%d records)" % (rounds * per_round), fmt_us(samples["insert"]), "", ""))
    rows.append(("bare write()+fdatasync()", fmt_us(samples["bare_write"]), "", ""))
    ratio = statistics.median(samples["insert"]) / statistics.median(samples["bare_write"])
    rows.append(("Inserisci / bare write", "%.2f" % ratio, "≤ 1.5", verdict(ratio <= 1.5)))

    data = tempfile.mkdtemp(prefix="memory-", dir="/dev/shm")
    samples = insert_bench("memory", data)
    shutil.rmtree(data, True)
    growth = samples["rss_after_100000"][0] - samples["rss_after_100"][0]
    rows.append(("resident memory after 100 / 100,000 inserts", "%.1f / %.1f MiB" % (
        samples["rss_after_100"][0] / 1024, samples["rss_after_100000"][0] / 1024), "", ""))
    rows.append(("memory growth, 100 → 100,000 inserts", "%.0f KiB" % growth, "≤ 1024 KiB",
                 verdict(growth <= 1024)))


def bench_create():
    data = tempfile.mkdtemp(prefix="create-", dir=BUILD)
    samples = insert_bench("create", data, str(RUNS), str(1 << 30))
    shutil.rmtree(data, True)
    rows.append(("Crea Archivio over a 1 GiB archive", fmt_us(samples["create_over_big"]), "", ""))
    rows.append(("Crea Archivio in an empty folder", fmt_us(samples["create_empty"]), "", ""))
    ratio = statistics.median(samples["create_over_big"]) / statistics.median(samples["create_empty"])
    rows.append(("Crea over 1 GiB / empty", "%.2f" % ratio, "≤ 1.2", verdict(ratio <= 1.2)))


SHARE_DELAYS = (1, 10)  # ms each way


def bench_shares():
    """Inserisci on each kind of share behind a slow link, against that
    share's own write()+fdatasync(), as a ratio within one run."""
    rounds, per_round = int(os.environ.get("BENCH_SHARE_ROUNDS", "7")), 3
    for kind in ("sshfs", "gvfs-smb", "smbnetfs"):
        done = subprocess.run(
            [os.path.join(ROOT, "tests", "shares", "with-shares.sh"), kind,
             os.path.join(ROOT, "tests", "run-headless.sh"), "dbus-run-session", "--",
             sys.executable, os.path.join(ROOT, "bench", "share_bench.py"), BUILD, str(rounds),
             str(per_round)] + [str(d) for d in SHARE_DELAYS],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode == 77:
            rows.append(("Inserisci on %s" % kind, "skipped: " + done.stderr.strip().splitlines()[-1],
                         "", ""))
            continue
        if done.returncode != 0:
            rows.append(("Inserisci on %s" % kind, "FAILED: " + done.stderr.strip()[-300:], "",
                         "MISSED"))
            continue
        samples = {}
        for line in done.stdout.splitlines():
            words = line.split()
            # Only share_bench's own lines; the desktop's daemons talk too.
            if len(words) == 4 and words[0] == kind:
                samples.setdefault((int(words[1]), words[2]), []).append(float(words[3]))
        # sshfs can ask behind the write on its one connection; on Samba a
        # question on a name is three requests of libsmbclient's after the
        # write's one.
        target = 1.5 if kind == "sshfs" else 4.0
        for delay in SHARE_DELAYS:
            insert, bare = samples[(delay, "insert")], samples[(delay, "bare_write")]
            ratio = statistics.median(insert) / statistics.median(bare)
            rows.append(("Inserisci on %s, %d ms each way / its own write+fdatasync" % (kind, delay),
                         "%s / %s = %.2f" % (fmt_ms(insert), fmt_ms(bare), ratio), "≤ %g" % target,
                         verdict(ratio <= target)))


def bench_typing():
    sys.path.insert(0, os.path.join(ROOT, "tests", "blackbox"))
    import tabulo_driver
    tabulo_driver.BINARY = TABULO
    workdir = tempfile.mkdtemp(prefix="typing-")
    tabulo = tabulo_driver.Tabulo(workdir)
    tabulo.choose("File", "Crea Archivio")
    tabulo_driver.wait_for(lambda: tabulo_driver.is_enabled(tabulo.field("Nome")), 5, "the form")
    archive = os.path.join(workdir, "archivio.txt")
    records = [["Nome%03d" % i, "Cognòme", str(i % 5 + 1), "ABCDE"[i % 5], "%d/%d/2010" % (i % 28 + 1, i % 12 + 1)]
               for i in range(int(os.environ.get("BENCH_RECORDS", "200")))]
    appeared = []
    stop = threading.Event()

    def watch():
        seen = 0
        while not stop.is_set() and seen < len(records):
            with open(archive, "rb") as f:
                count = f.read().count(b"\n")
            now = time.perf_counter()
            while seen < count:
                appeared.append(now)
                seen += 1
            time.sleep(0.001)

    watcher = threading.Thread(target=watch)
    watcher.start()
    tabulo.focus_window()
    entered = []
    for record in records:
        for index, value in enumerate(record):
            subprocess.run(["xdotool", "type", "--delay", "20", "--", value], check=True)
            if index == 4:
                # Timed from before the key is sent, so xdotool's own start counts as lag.
                entered.append(time.perf_counter())
            subprocess.run(["xdotool", "key", "--delay", "20", "Return" if index == 4 else "Tab"],
                           check=True)
    watcher.join(10)
    stop.set()
    with open(archive, "rb") as f:
        written = f.read()
    tabulo.kill()
    shutil.rmtree(workdir, True)
    expected = "".join("\t".join([r[1], r[0], r[2], r[3], r[4]]) + "\n" for r in records).encode()
    if written != expected and os.environ.get("BENCH_DEBUG"):
        for got, want in zip(written.split(b"\n"), expected.split(b"\n")):
            if got != want:
                print("typed %r, got %r" % (want, got))
    lags = [a - e for a, e in zip(appeared, entered)]
    rows.append(("typed records on disk, in order", "%d of %d%s" % (
        written.count(b"\n"), len(records), "" if written == expected else " (CONTENT DIFFERS)"),
        "all", verdict(written == expected)))
    if lags:
        rows.append(("last Enter → line on disk (200 records, 20 ms/key)", fmt_ms(lags), "median < 50 ms",
                     verdict(statistics.median(lags) < 0.05)))


def main():
    for program in (TABULO, PROGRAMS["bare frame"][0]):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: run make bench" % program)
    print("Benchmarks, %s, %d cores, %d runs per figure" % (
        datetime.date.today().isoformat(), os.cpu_count(), RUNS), flush=True)
    only = os.environ.get("BENCH_ONLY", "").split()
    for step in (bench_startup, bench_insert, bench_create, bench_shares, bench_typing):
        if only and step.__name__[6:] not in only:
            continue
        print("...", step.__name__[6:], flush=True)
        step()
    print()
    print("| what | figure | target | |")
    print("|---|---|---|---|")
    for what, figure, target, result in rows:
        print("| %s | %s | %s | %s |" % (what, figure, target, result))
    print()
    print("start-up plot: doc/startup.png")
    missed = [r[0] for r in rows if r[3] == "MISSED"]
    if missed:
        print("missed: " + "; ".join(missed))


if __name__ == "__main__":
    main()
