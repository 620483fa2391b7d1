#!/usr/bin/env python3
"""Kill-point soak of HalvexUpdater: is an installation ever left half old, half new?

Makes an installation of an old release (thousands of files, some large) and a new release
packed with halvex-pack, serves the package on 127.0.0.1, then, KILLS times: resets the
installation to the old release, starts the updater with the descriptor, kills it with
SIGKILL at a random moment of its backup or extraction, and starts it again. Every other
round the second start finds the package again and must end with the new release; in the
others the package is gone (the user is offline now), so nothing can be installed and the
second start must leave the old release, having restored whatever the killed extraction had
replaced. Natively every fourth round the second start is the launcher's instead, which must
find the interrupted update and have "HalvexUpdater rollback" restore it. After each round the
installation must be byte for byte the expected release, with no temporary file of the
extraction left and no marker of an unfinished update. Prints the share of restorable rounds.

Both releases carry a release manifest; the old one has files the new one drops (removed after
the extraction, and back after a restore) and both have a file in a folder with a Chinese name
("中文目录/说明.txt"), which updater.bin lists as UTF-8. The list leaves out the data folder:
the updater must back up what the package replaces there by itself.

With --delta, the new release also comes as a delta package made against the old one
(halvex-pack --previous): every kill lands in the delta's download, backup, patching or
removals, the online restarts install the delta again (or the full package, when the kill came
after the delta had finished), and the undisturbed run must have fetched only the delta.

With --wine, the win32 programs run under Wine (in the Wine prefix and on the X display of
the environment) and each kill is "taskkill /F", Windows' own way of ending a process at once.
The Win32 updater always has its window, and after a failed download it waits on its failure
page for the user; in the offline rounds the soak waits for that download result on the
updater's console output (the installation is settled by then) and ends it the same way.

The driver of both soaks: the test suite's short kill soak (halvex_kill_soak_short, a few kill
points through --kills, tests/CMakeLists.txt) and the long one that bench/kill_soak.sh runs
for its figures.
"""

import argparse
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile


class Target:
    """Where the programs run: natively, or the win32 build under Wine."""

    def __init__(self, wine):
        self.wine = wine
        self.exe = ".exe" if wine else ""
        self.updater_name = "HalvexUpdater" + self.exe
        # What the updater and the soak keep in the installation besides the release itself
        # (top-level names; the Win32 window needs its skin folder beside the program).
        self.extras = {self.updater_name, "Halvex" + self.exe, "updater.bin", "started.log"}
        if wine:
            self.extras.add("skin")
        # Natively every fourth round restarts through the launcher, which must notice the
        # interrupted update and have the updater restore it.
        self.launcher_rounds = not wine
        if self.launcher_rounds:
            self.extras |= {"HalvexLauncher", "HalvexLauncherUi.so"}

    def command(self, program, *args):
        return (["wine", program] if self.wine else [program]) + list(args)

    def kill(self, proc):
        """Ends the updater at once, as the system's own tool would."""
        if self.wine:
            subprocess.run(["wine", "taskkill", "/F", "/IM", self.updater_name],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        else:
            proc.send_signal(signal.SIGKILL)


NOTE = "中文目录/说明.txt"
MANIFEST = "release-manifest.json"


def make_release(root, seed, files, large, variant):
    rng = random.Random(seed)
    os.makedirs(os.path.join(root, os.path.dirname(NOTE)), exist_ok=True)
    with open(os.path.join(root, NOTE), "w", encoding="utf-8") as f:
        f.write("%s 说明\n" % variant)
    if variant == "old":
        # What the new release drops: a top-level file and a folder of its own.
        os.makedirs(os.path.join(root, "data", "dropped"), exist_ok=True)
        for name in ("old-only.txt", os.path.join("data", "dropped", "gone.txt")):
            with open(os.path.join(root, name), "w") as f:
                f.write("only in the old release\n")
    for i in range(files):
        folder = os.path.join(root, "data", "d%02d" % (i % 40))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(100, 1500)
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write((("%s-%d-" % (variant, i)) * (size // 8 + 1)).encode()[:size])
    os.makedirs(os.path.join(root, "big"), exist_ok=True)
    for i in range(large):
        # Large but compressible, so the capped download stays short.
        block = ("%s large %d " % (variant, i)).encode() * 4096
        with open(os.path.join(root, "big", "blob%d.bin" % i), "wb") as f:
            for _ in range(24 * 1024 * 1024 // len(block)):
                f.write(block)
    with open(os.path.join(root, "version.txt"), "w") as f:
        f.write(variant + "\n")


def write_manifest(root, release_id):
    """Writes the release's manifest into its folder, in the canonical form the updater reads."""
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel == MANIFEST:
                continue
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            mode = 493 if os.stat(path).st_mode & 0o100 else 420
            files.append({"path": rel, "size": os.path.getsize(path), "sha256": digest,
                          "mode": mode})
    files.sort(key=lambda f: f["path"].encode())
    text = json.dumps({"format": 1, "id": release_id, "files": files}, separators=(",", ":"),
                      ensure_ascii=False) + "\n"
    with open(os.path.join(root, MANIFEST), "wb") as f:
        f.write(text.encode())


def pack(args, release, package, url, descriptor, previous=None):
    extra = ["--previous", previous] if previous else []
    subprocess.run([args.pack, "--release", release, "--output", package, "--url", url,
                    "--descriptor", descriptor, "--version", "2.0"] + extra,
                   check=True, stdout=subprocess.DEVNULL)


def tree_entries(root, extras):
    """Every file and folder below root except the extras and our own records: relative path ->
    SHA-256 of the file (None for a folder)."""
    entries = {}
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d not in extras]
        rel_folder = os.path.relpath(folder, root)
        for name in names:
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if rel in extras or rel in ("main.zip.bak", "update.pending"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                entries[rel] = hashlib.sha256(f.read()).hexdigest()
        for d in dirs:
            entries[os.path.normpath(os.path.join(rel_folder, d))] = None
    return entries


def mix_account(root, extras, old, new):
    """A few paths of a mixed installation that differ from the old release, and a few that
    differ from the new one."""
    now = tree_entries(root, extras)
    account = []
    for label, release in (("not old", old), ("not new", new)):
        expected = tree_entries(release, extras)
        differ = sorted(rel for rel in set(now) | set(expected)
                        if now.get(rel, "missing") != expected.get(rel, "missing"))
        account.append("%s (%d): %s" % (label, len(differ), differ[:3]))
    return "; ".join(account)


def tree_digest(root, extras):
    """Digest of every file and folder below root except the extras and our own records."""
    h = hashlib.sha256()
    for folder, dirs, names in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d not in extras]
        dirs.sort()
        rel_folder = os.path.relpath(folder, root)
        for name in sorted(names):
            rel = os.path.normpath(os.path.join(rel_folder, name))
            if rel in extras or rel in ("main.zip.bak", "update.pending"):
                continue
            h.update(rel.encode() + b"\0")
            with open(os.path.join(folder, name), "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
        for d in sorted(dirs):
            h.update(os.path.normpath(os.path.join(rel_folder, d)).encode() + b"/\0")
    return h.hexdigest()


def leftovers(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            if ".halvex-" in name or name == "update.pending":
                found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


# What the updater writes when the package cannot be fetched.
OFFLINE_LINE = "[Download] download package completed, result: 0"


def serve(folder):
    """Serves folder on 127.0.0.1; server.requests lists the request lines it answered."""
    requests = []

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_request(self, *a):
            requests.append(self.requestline)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    server.requests = requests
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def reset_installation(target, install, old_release, bin_dir, client):
    shutil.rmtree(install, ignore_errors=True)
    shutil.copytree(old_release, install)
    shutil.copy2(os.path.join(bin_dir, target.updater_name),
                 os.path.join(install, target.updater_name))
    shutil.copy2(client, os.path.join(install, "Halvex" + target.exe))
    if target.wine:
        shutil.copytree(os.path.join(bin_dir, "skin"), os.path.join(install, "skin"))
    if target.launcher_rounds:
        for name in ("HalvexLauncher", "HalvexLauncherUi.so"):
            shutil.copy2(os.path.join(bin_dir, name), os.path.join(install, name))
    # The backup list names the installation's top-level entries, as halvex-pack suggests, but
    # the data folder (left to the updater's own backup of what the package replaces) and the
    # Chinese folder, whose file it names instead, as UTF-8.
    note_folder = os.path.dirname(NOTE)
    entries = sorted(e for e in os.listdir(install)
                     if e not in target.extras and e not in ("data", note_folder))
    with open(os.path.join(install, "updater.bin"), "wb") as f:
        f.write("".join(e + "\r\n" for e in entries + [NOTE]).encode())


def run_updater(target, install, descriptor, env, kill_after=None, end_after_line=None):
    """Runs the updater; with kill_after, kills it that many seconds after its start; with
    end_after_line, kills it once it has written that console line (None when it never did).
    Returns (exit code, or None when killed, seconds run)."""
    start = time.monotonic()
    proc = subprocess.Popen(target.command(os.path.join(install, target.updater_name),
                                           descriptor),
                            env=env, stdout=subprocess.PIPE if end_after_line else
                            subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if end_after_line is not None:
        seen = False
        for line in proc.stdout:
            if line.decode(errors="replace").strip() == end_after_line:
                seen = True
                break
        target.kill(proc)
        proc.wait(timeout=60)
        proc.stdout.close()
        return (None if seen else "no line"), time.monotonic() - start
    if kill_after is not None:
        try:
            proc.wait(timeout=kill_after)
            return proc.returncode, time.monotonic() - start
        except subprocess.TimeoutExpired:
            target.kill(proc)
            proc.wait(timeout=60)
            return None, time.monotonic() - start
    proc.wait(timeout=600)
    return proc.returncode, time.monotonic() - start


def updater_running(install):
    """Whether a native updater started from the installation still runs."""
    program = os.path.join(install, "HalvexUpdater")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe == program or exe == program + " (deleted)":
            return True
    return False


def run_launcher(install, env):
    """Starts the launcher as the user would after the kill. It hands an interrupted update to
    "HalvexUpdater rollback", which runs on its own: waits for that to end too. Returns the
    launcher's exit code, or None when the updater it started did not end in time."""
    code = subprocess.run([os.path.join(install, "HalvexLauncher")], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=60).returncode
    deadline = time.monotonic() + 120
    while updater_running(install):
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)
    return code


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True,
                        help="folder with HalvexUpdater (and its skin, for --wine)")
    parser.add_argument("--pack", required=True, help="the native halvex-pack")
    parser.add_argument("--client", required=True, help="the stand-in client program")
    parser.add_argument("--wine", action="store_true",
                        help="the programs are the win32 build's, run under Wine")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--large", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--delta", action="store_true",
                        help="update through a delta package made against the old release")
    args = parser.parse_args()
    target = Target(args.wine)

    work = tempfile.mkdtemp(prefix="halvex-soak.")
    server = None
    try:
        old, new, served = (os.path.join(work, n) for n in ("old", "new", "served"))
        install = os.path.join(work, "install")
        for d in (old, new, served):
            os.makedirs(d)
        make_release(old, 1, args.files, args.large, "old")
        make_release(new, 2, args.files + args.files // 10, args.large, "new")
        # The installation holds the manifest its package carried.
        write_manifest(old, 1)
        server = serve(served)
        url = "http://127.0.0.1:%d/main.zip" % server.server_address[1]
        package = os.path.join(served, "main.zip")
        descriptor_path = os.path.join(work, "descriptor.json")
        pack(args, new, package, url, descriptor_path, old if args.delta else None)
        with zipfile.ZipFile(package) as z:
            carried = z.read(MANIFEST) if MANIFEST in z.namelist() else None
        if carried is None:
            # A release tool that writes no manifest: the release folder carries its own.
            write_manifest(new, 2)
            pack(args, new, package, url, descriptor_path)
        else:
            with open(os.path.join(new, MANIFEST), "wb") as f:
                f.write(carried)
        old_digest, new_digest = (tree_digest(r, target.extras) for r in (old, new))
        descriptor = open(os.path.join(work, "descriptor.json")).read()
        offline = json.loads(descriptor)
        offline["file_url"] = url.replace("main.zip", "gone.zip")
        offline.pop("deltas", None)
        offline.pop("deltas_signature", None)
        offline = json.dumps(offline)
        deltas = [n for n in os.listdir(served) if "-delta-" in n]
        if args.delta and len(deltas) != 1:
            print("kill_soak: halvex-pack wrote %d delta packages, not one" % len(deltas))
            return 1
        # A runtime folder of our own keeps the updaters' single-instance guard apart from
        # any other updater of this user's.
        runtime = os.path.join(work, "run")
        os.makedirs(runtime, mode=0o700)
        if target.wine:
            # Wine keeps its server's socket below TMPDIR and takes its programs' temporary
            # folder from its own registry: the environment stays as it is.
            env = dict(os.environ)
        else:
            env = dict(os.environ, TMPDIR=work, XDG_RUNTIME_DIR=runtime)
            env.pop("DISPLAY", None)  # the console view: no window to wait for

        # One undisturbed run tells how long the download takes and when the work ends.
        reset_installation(target, install, old, args.bin, args.client)
        code, total = run_updater(target, install, descriptor, env)
        if code != 1 or tree_digest(install, target.extras) != new_digest:
            print("kill_soak: the undisturbed update did not install the new release")
            return 1
        # The updater sends the file name percent-encoded ("main%2Ezip"), as servers accept.
        fetched = [urllib.parse.unquote(r.split()[1]) for r in server.requests
                   if r.startswith("GET ")]
        if args.delta and fetched != ["/" + deltas[0]]:
            print("kill_soak: the undisturbed delta update fetched %s" % fetched)
            return 1
        package = os.path.getsize(os.path.join(served, deltas[0] if args.delta else "main.zip"))
        download = package / 262144.0  # the updater's fixed cap, in seconds
        # The last 1.5 s are the result page's timers; the files are in place by then.
        work_end = max(download, total - 1.5)
        print("%spackage %.1f MB, undisturbed run %.1f s (download about %.1f s, backup and "
              "extraction until about %.1f s)" %
              ("delta " if args.delta else "", package / 1e6, total, download, work_end))

        rng = random.Random(args.seed)
        restorable = 0
        landed = 0
        # Per kind of restart: rounds, and those that found an interrupted extraction (marker
        # and backup) to restore.
        found = {}
        for i in range(args.kills):
            reset_installation(target, install, old, args.bin, args.client)
            at = rng.uniform(download, work_end)
            killed_code, killed_at = run_updater(target, install, descriptor, env, kill_after=at)
            landed += killed_code is None
            online = i % 2 == 0
            how = ("online" if online else
                   "launcher" if target.launcher_rounds and i % 4 == 3 else "offline")
            interrupted = all(os.path.exists(os.path.join(install, n))
                              for n in ("update.pending", "main.zip.bak"))
            counts = found.setdefault(how, [0, 0])
            counts[0] += 1
            counts[1] += interrupted
            if how == "launcher":
                code = run_launcher(install, env)
                settled = code == 1
            elif online or not target.wine:
                code, _ = run_updater(target, install, descriptor if online else offline, env)
                settled = code == 1
            else:
                # The Win32 window now waits on its failure page: the installation is
                # settled once the failed download's line is out.
                code, _ = run_updater(target, install, offline, env,
                                      end_after_line=OFFLINE_LINE)
                settled = code is None
            digest = tree_digest(install, target.extras)
            left = leftovers(install)
            state = "new" if digest == new_digest else "old" if digest == old_digest else "MIX"
            # Offline, a kill that came after the extraction had finished leaves the new
            # release, which is just as whole.
            expected = ("new",) if online else ("old", "new")
            ok = state in expected and not left and settled
            restorable += ok
            if state == "MIX":
                print("round %3d: mixed: %s" % (i + 1, mix_account(install, target.extras, old,
                                                                  new)))
            if not ok or (i + 1) % 20 == 0:
                ending = ("exit %s" % code if code is not None
                          else "ended on its failure page")
                print("round %3d: killed at %.2f s%s, restart %s -> %s, %s, leftovers %s" %
                      (i + 1, killed_at, "" if killed_code is None else " (had ended)",
                       how, state, ending, left[:3]))
        print("%d of %d kills came while the updater was still at work" % (landed, args.kills))
        print("restarts that found an interrupted extraction to restore: " +
              ", ".join("%s %d of %d" % (how, n[1], n[0]) for how, n in sorted(found.items())))
        print("restorable: %d of %d" % (restorable, args.kills))
        return 0 if restorable == args.kills else 1
    finally:
        if server:
            server.shutdown()
        subprocess.run(["pkill", "-KILL", "-f", "^" + work + "/"], check=False)
        if target.wine:
            subprocess.run(["wine", "taskkill", "/F", "/IM", "Halvex.exe"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
