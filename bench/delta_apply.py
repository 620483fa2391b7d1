#!/usr/bin/env python3
"""Times the real updater installing a release pair: once from the delta package, once from
the full package, each over a fresh installation of the old release.

For each run: the old release is installed as its full package would leave it (the release
folder plus the manifest that package carries), the updater program is put beside it, the
pair's packages are served on 127.0.0.1 by a server in this process that records every GET,
and the updater runs with the descriptor: as released (it offers the delta) or with its
"deltas" taken out (only the full package). Afterwards the installation, without the updater's
own files, must equal the new release plus its manifest byte for byte (diff -r), and the server
must have seen exactly one GET: the delta's in a delta run, the full package's in a full run.

The updater downloads at its fixed cap of 256 KiB/s, which the program offers no way to lift,
so the wall clock of a run is mostly the download. The figure that compares applying a delta
with extracting the full package is therefore taken from the updater's console lines, stamped
as they arrive: from "[Download] download package completed, result: 1" to "[UnzipFile] unzip
file completed, result: 1" (the check of the package, the backup, the extraction or patching,
the removal of dropped files and the check of every file against the new manifest). The wall
clock and the peak resident size (/usr/bin/time -v) of the whole process are reported too, and
beside it the peak of its private memory (RssAnon, sampled every 10 ms): the resident size also
counts the pages of files the process has mapped, which belong to the file cache (a patch maps
the old file and writes the new one through a mapping).

With --wine the win32 updater runs under Wine (the prefix and X display of the environment);
Wine's "wine" process is what /usr/bin/time measures (the program runs in it).

Prints one line of key=value pairs on standard output (medians over the runs); the details of
every run go to standard error. Exit status 1 when any run failed its checks.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import zipfile

MANIFEST = "release-manifest.json"
DOWNLOADED = "[Download] download package completed, result: 1"
UNZIPPED = "[UnzipFile] unzip file completed, result: 1"


class Server:
    """The pair's packages on 127.0.0.1; remembers the path of every GET (unescaped: the
    updater escapes every character of the path but letters and digits)."""

    def __init__(self, folder):
        gets = self.gets = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=folder, **k)

            def do_GET(self):
                gets.append(urllib.parse.unquote(self.path))
                super().do_GET()

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], name)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


def carried_manifest(package):
    with zipfile.ZipFile(package) as z:
        return z.read(MANIFEST)


def release_with_manifest(release, manifest, folder):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(release, folder, symlinks=True)
    with open(os.path.join(folder, MANIFEST), "wb") as f:
        f.write(manifest)


def descendants(pid):
    """The processes below |pid|, from /proc."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found.extend(children)
            todo.extend(children)
    return found


def private_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def sample_private(pid, stop, peak):
    """Keeps in peak[0] the largest private memory (KiB) of the processes below |pid|."""
    while not stop.wait(0.01):
        peak[0] = max(peak[0], private_kib(descendants(pid)))


def run_once(args, mode, descriptor, served, server, expected, env):
    install = os.path.join(args.work, "install")
    # The old release as its package installed it, and the updater beside it.
    release_with_manifest(args.old, carried_manifest(args.old_package), install)
    own = [os.path.basename(args.updater)]
    shutil.copy2(args.updater, install)
    if args.wine:
        shutil.copytree(args.skin, os.path.join(install, "skin"))
        own.append("skin")
    gets_before = len(server.gets)

    time_log = os.path.join(args.work, "time.log")
    command = (["wine"] if args.wine else []) + [os.path.join(install, own[0]), descriptor]
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_log] + command, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    stamps, lines = {}, []
    timer = threading.Timer(args.timeout, proc.kill)  # a hung run ends, and fails its checks
    timer.start()
    private_peak, sampled = [0], threading.Event()
    sampler = threading.Thread(target=sample_private, args=(proc.pid, sampled, private_peak))
    sampler.start()
    for raw in proc.stdout:
        line = raw.decode(errors="replace").strip()
        lines.append(line)
        for key in (DOWNLOADED, UNZIPPED):
            if line.startswith(key) and key not in stamps:
                stamps[key] = time.monotonic()
    proc.wait()
    timer.cancel()
    sampled.set()
    sampler.join()
    wall = time.monotonic() - start
    peak_kib = 0
    with open(time_log) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak_kib = int(line.rsplit(":", 1)[1])

    # What the updater keeps beside the release is moved aside; the rest must be the release.
    aside = os.path.join(args.work, "aside")
    shutil.rmtree(aside, ignore_errors=True)
    os.makedirs(aside)
    for name in own:
        if os.path.lexists(os.path.join(install, name)):
            shutil.move(os.path.join(install, name), os.path.join(aside, name))
    diff = subprocess.run(["diff", "-r", "--no-dereference", expected, install],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    gets = server.gets[gets_before:]
    wanted = served["delta"] if mode == "delta" else served["full"]
    problems = []
    if DOWNLOADED not in stamps or UNZIPPED not in stamps:
        problems.append("the updater did not report a completed download and extraction")
    if diff.returncode != 0:
        problems.append("the installation differs from the new release:\n" +
                        diff.stdout.decode(errors="replace")[:2000])
    if gets != ["/" + wanted]:
        problems.append("GETs %s, expected only /%s" % (gets, wanted))
    fallback = [l for l in lines if l.startswith("[Delta]") and "falling back" in l]
    if fallback:
        problems.append(fallback[0])
    apply_s = (stamps[UNZIPPED] - stamps[DOWNLOADED]) if not problems else None
    phases = "-"
    if DOWNLOADED in stamps and UNZIPPED in stamps:
        phases = "start to download done %.2f s, to unzip done %.3f s, to exit %.2f s" % (
            stamps[DOWNLOADED] - start, stamps[UNZIPPED] - stamps[DOWNLOADED],
            start + wall - stamps[UNZIPPED])
    print("delta_apply: %-5s exit %s, wall %.2f s (%s), peak %.1f MiB (private %.1f MiB), GETs %s%s" %
          (mode, proc.returncode, wall, phases, peak_kib / 1024.0, private_peak[0] / 1024.0, gets,
           "".join("\n  " + p for p in problems)), file=sys.stderr)
    if problems:
        print("  updater output:\n    " + "\n    ".join(lines[-30:]), file=sys.stderr)
    return (None if problems else apply_s), wall, peak_kib, private_peak[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--updater", required=True, help="HalvexUpdater (or .exe with --wine)")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--skin", help="the win32 build's skin folder (with --wine)")
    parser.add_argument("--old", required=True, help="the old release folder")
    parser.add_argument("--old-package", required=True, help="the old release's full package")
    parser.add_argument("--new", required=True, help="the new release folder")
    parser.add_argument("--full", required=True, help="the new release's full package")
    parser.add_argument("--delta", required=True, help="its delta package against the old one")
    parser.add_argument("--descriptor", required=True, help="halvex-pack's descriptor, deltas in")
    parser.add_argument("--work", required=True, help="a scratch folder")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--modes", default="delta,full")
    parser.add_argument("--timeout", type=float, default=1800)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    served_dir = os.path.join(args.work, "served")
    os.makedirs(served_dir)
    served = {"full": os.path.basename(args.full), "delta": os.path.basename(args.delta)}
    for path in (args.full, args.delta):
        shutil.copy2(path, served_dir)
    expected = os.path.join(args.work, "expected")
    release_with_manifest(args.new, carried_manifest(args.full), expected)

    env = dict(os.environ)
    if not args.wine:
        # The console view, logs and the single-instance guard below the scratch folder, apart
        # from any other updater of this user's.
        runtime = os.path.join(args.work, "run")
        os.makedirs(runtime, mode=0o700)
        env.update(HALVEX_HEADLESS="1", TMPDIR=args.work, XDG_RUNTIME_DIR=runtime,
                   XDG_STATE_HOME=os.path.join(args.work, "state"))
        env.pop("DISPLAY", None)

    server = Server(served_dir)
    failed = False
    out = {}
    try:
        with open(args.descriptor) as f:
            released = json.load(f)
        released["file_url"] = server.url(served["full"])
        for delta in released.get("deltas", []):
            delta["file_url"] = server.url(os.path.basename(delta["file_url"]))
        full_only = dict(released)
        full_only.pop("deltas", None)
        full_only.pop("deltas_signature", None)
        descriptors = {"delta": json.dumps(released, ensure_ascii=False),
                       "full": json.dumps(full_only, ensure_ascii=False)}
        modes = args.modes.split(",")
        results = {m: [] for m in modes}
        for _ in range(args.runs):  # alternating, so both see the same machine
            for mode in modes:
                results[mode].append(run_once(args, mode, descriptors[mode], served, server,
                                              expected, env))
        for mode in modes:
            applies = [r[0] for r in results[mode]]
            if any(a is None for a in applies):
                failed = True
                out[mode + "_apply_s"] = "failed"
            else:
                out[mode + "_apply_s"] = "%.3f" % statistics.median(applies)
            out[mode + "_wall_s"] = "%.2f" % statistics.median(r[1] for r in results[mode])
            out[mode + "_peak_mib"] = "%.1f" % (max(r[2] for r in results[mode]) / 1024.0)
            out[mode + "_private_mib"] = "%.1f" % (max(r[3] for r in results[mode]) / 1024.0)
        out["runs"] = str(args.runs)
    finally:
        server.stop()
    print(" ".join("%s=%s" % kv for kv in out.items()))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
