#!/usr/bin/env python3
"""The Windows build under Wine, beside the Linux build.

usage: wine_suite.py MOXCV_EXE MOXCV_LINUX MAKE_SAMPLE HOLD_OPEN_EXE [MOXPAK_EXE MOXPAK_LINUX]

A Wine prefix in a temporary directory gets drive D: (the sample archive)
and drive E: (a damaged copy) as dosdevices links, so moxcv.exe opens
d:\\mox\\pic.pak exactly as on Windows. Every case runs under both builds;
standard output (CR LF on Windows read as LF), exit status and every output
file must be the same; a case may first put files into the output
directory (an old file to replace, someone else's temporary-looking file to
leave alone). Then cases of Windows' own: a file another program holds open
is refused before anything is written, as opening it with "wb" would be.
With moxpak given, its list and replace (an unedited and an edited
picture, a folder, a folder with masks) must give the same output and
files under both builds, and the unedited replace the very archive. One wineserver is kept running for all
the cases.
Exit status 77 (skipped) when wine is missing.
"""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Files put into the output directory before a case.
BEFORE = {
    0: {"mox042.bmp": b"old", ".mox042.bmp.abc123.tmp": b"someone else's"},
}

CASES = [
    ["d", "42"],
    ["d", "7", "b1"],
    ["d", "9", "p0"],
    ["d", "10", "p1"],
    ["d:\\anything", "042", "p"],
    ["d", "*", "p1"],
    ["d", "*"],
    ["e", "*", "b1"],   # damaged: stops with a read error, earlier files kept
    ["q", "1"],         # a drive that is not mapped
    ["d", "435"],
    ["d"],
    ["", "1"],
    ["-f", "png", "d", "42"],       # PNG: zlib's bytes must be the same on both
    ["-f", "png", "d", "*", "b1"],
    ["-o", "sub/dir", "d", "9", "p1"],
    ["-j", "1", "d", "*", "p1"],    # the plain one-thread run
    ["-j", "4", "e", "*"],          # damaged, at four jobs
]


# A case that hangs fails with its command line instead of holding up the run.
CASE_SECONDS = 300


def run(argv, cwd, env):
    try:
        p = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, timeout=CASE_SECONDS)
    except subprocess.TimeoutExpired:
        print(f"timed out after {CASE_SECONDS} s: {' '.join(argv)}")
        return -1, b""
    return p.returncode, p.stdout


def main():
    exe, linux, make_sample, hold_open = (os.path.abspath(p) for p in sys.argv[1:5])
    moxpak = [os.path.abspath(p) for p in sys.argv[5:7]]
    wine = shutil.which("wine") or shutil.which("wine64")
    if not wine or not shutil.which("wineserver"):
        print("skipped: wine is not installed")
        return 77
    started = time.time()
    work = tempfile.mkdtemp(prefix="moxcv-wine-")
    try:
        d_root, e_root = os.path.join(work, "d"), os.path.join(work, "e")
        subprocess.run([make_sample, d_root], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(e_root, "MOX"))
        with open(os.path.join(d_root, "mox", "pic.pak"), "rb") as f:
            data = f.read()
        # Entries are stored in slot order; cut the archive inside entry 3.
        slot4 = int.from_bytes(data[16:20], "little")
        with open(os.path.join(e_root, "MOX", "PIC.PAK"), "wb") as f:
            f.write(data[: slot4 - 100])

        prefix = os.path.join(work, "prefix")
        wenv = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        # A server that stays up between the cases, started before wineboot so
        # that wineboot uses it. Services that wineboot starts keep its output
        # open: give it no pipe.
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.makedirs(prefix)
        subprocess.run(["wineserver", "-p"], env=wenv, check=True, **quiet)
        subprocess.run(["wineboot", "-i"], env=wenv, check=True, timeout=CASE_SECONDS, **quiet)
        dos = os.path.join(prefix, "dosdevices")
        for letter, root in (("d:", d_root), ("e:", e_root)):
            if os.path.lexists(os.path.join(dos, letter)):
                os.remove(os.path.join(dos, letter))
            os.symlink(root, os.path.join(dos, letter))
        lenv = dict(os.environ, MOXCV_DRIVE_D=d_root, MOXCV_DRIVE_E=e_root, HOME=work)
        lenv.pop("WINEPREFIX", None)
        setup = time.time() - started

        failures = 0
        cases_started = time.time()
        for i, args in enumerate(CASES):
            wdir, ldir = os.path.join(work, f"w{i}"), os.path.join(work, f"l{i}")
            os.makedirs(wdir)
            os.makedirs(ldir)
            for name, content in BEFORE.get(i, {}).items():
                for d in (wdir, ldir):
                    with open(os.path.join(d, name), "wb") as f:
                        f.write(content)
            wstatus, wout = run([wine, exe] + args, wdir, wenv)
            lstatus, lout = run([linux] + args, ldir, lenv)
            wout = wout.replace(b"\r\n", b"\n")
            problems = []
            if (wstatus, wout) != (lstatus, lout):
                problems.append(f"windows {wstatus} {wout[-60:]!r} / linux {lstatus} {lout[-60:]!r}")
            def listing(d):
                return sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)
            wfiles, lfiles = listing(wdir), listing(ldir)
            if wfiles != lfiles:
                problems.append(f"files differ: {len(wfiles)} vs {len(lfiles)}")
            else:
                _, mismatch, errors = filecmp.cmpfiles(wdir, ldir, wfiles, shallow=False)
                if mismatch or errors:
                    problems.append(f"contents differ: {(mismatch + errors)[:3]}")
            print(f"{'ok  ' if not problems else 'FAIL'} moxcv {' '.join(args) or '(none)'}: "
                  f"status {wstatus}, {len(wfiles)} files")
            for p in problems:
                print("     " + p)
            failures += bool(problems)
        # The archive named by a path, as Windows spells it (Wine's Z: is /).
        pdir, pldir = os.path.join(work, "path-w"), os.path.join(work, "path-l")
        os.makedirs(pdir)
        os.makedirs(pldir)
        wstatus, wout = run([wine, exe, "Z:" + d_root.replace("/", "\\"), "42", "p1"], pdir, wenv)
        lstatus, lout = run([linux, d_root, "42", "p1"], pldir, lenv)
        same = (wstatus, wout.replace(b"\r\n", b"\n")) == (lstatus, lout) and wstatus == 0
        same = same and filecmp.cmp(os.path.join(pdir, "mox042.pic"), os.path.join(pldir, "mox042.pic"), shallow=False)
        print(f"{'ok  ' if same else 'FAIL'} moxcv Z:\\...\\d 42 p1 (a path, not a drive): status {wstatus}")
        failures += not same

        # A file held open, unshared, by another program: refused, untouched.
        held_dir = os.path.join(work, "held")
        os.makedirs(held_dir)
        with open(os.path.join(held_dir, "mox042.bmp"), "wb") as f:
            f.write(b"old")
        holder = subprocess.Popen([wine, hold_open, "mox042.bmp"], cwd=held_dir, env=wenv,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        said = holder.stdout.readline().strip()
        status, out = run([wine, exe, "d", "42"], held_dir, wenv)
        holder.stdin.close()
        holder.wait()
        with open(os.path.join(held_dir, "mox042.bmp"), "rb") as f:
            kept = f.read()
        left = sorted(os.listdir(held_dir))
        ok = (said == b"held" and status == 1 and out.replace(b"\r\n", b"\n") == b"  0\rfile create errror.[mox042.bmp]\n"
              and kept == b"old" and left == ["mox042.bmp"])
        print(f"{'ok  ' if ok else 'FAIL'} moxcv d 42 with mox042.bmp held open: status {status}, "
              f"{out[-40:]!r}, holder said {said!r}, files {left}")
        failures += not ok
        total = len(CASES) + 2

        if moxpak:
            pak_failures, pak_cases = moxpak_cases(wine, wenv, lenv, moxpak, linux, d_root, work)
            failures += pak_failures
            total += pak_cases

        subprocess.run(["wineserver", "-k"], env=wenv)
        print(f"wine suite: {total - failures}/{total} cases as they should be; "
              f"prefix setup {setup:.1f} s, cases {time.time() - cases_started:.1f} s")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def moxpak_cases(wine, wenv, lenv, moxpak, moxcv_linux, d_root, work):
    """moxpak.exe beside moxpak, in directories of their own, relative paths."""
    pak_exe, pak_linux = moxpak
    failures = 0
    base = os.path.join(work, "pak")
    os.makedirs(base)
    shutil.copy(os.path.join(d_root, "mox", "pic.pak"), os.path.join(base, "pic.pak"))
    subprocess.run([moxcv_linux, "-o", base, d_root, "42"], env=lenv, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(base, "mox042.bmp"), "rb") as f:
        bmp = bytearray(f.read())
    for i in range(54 + 1536 * 20, 54 + 1536 * 30):
        bmp[i] = (i * 13) & 0xFF  # ten rows painted over, in inexact colours
    with open(os.path.join(base, "edited.bmp"), "wb") as f:
        f.write(bmp)
    # A folder of pictures to put back: the edited bitmap, and entries 0 and
    # 43 as moxcv's PNG (unedited, so skipped).
    pics = os.path.join(base, "pics")
    os.makedirs(pics)
    shutil.copy(os.path.join(base, "edited.bmp"), os.path.join(pics, "mox042.bmp"))
    subprocess.run([moxcv_linux, "-f", "png", "-e", "0,43", "-o", pics, d_root, "b0"],
                   env=lenv, check=True, stdout=subprocess.DEVNULL)
    cases = [("list", ["list", "pic.pak"], None),
             ("replace unedited", ["replace", "pic.pak", "42", "mox042.bmp", "out.pak"], "pic.pak"),
             ("replace edited", ["replace", "pic.pak", "42", "edited.bmp", "out.pak"], None),
             ("replace a folder", ["replace", "pic.pak", "pics", "out.pak"], None),
             ("replace a folder, with masks", ["replace", "--mask", "masks/new", "pic.pak", "pics", "out.pak"], None)]
    for i, (what, args, same_as) in enumerate(cases):
        wdir, ldir = os.path.join(work, f"pw{i}"), os.path.join(work, f"pl{i}")
        for d in (wdir, ldir):
            shutil.copytree(base, d)
        wstatus, wout = run([wine, pak_exe] + args, wdir, wenv)
        lstatus, lout = run([pak_linux] + args, ldir, lenv)
        ok = (wstatus, wout.replace(b"\r\n", b"\n")) == (lstatus, lout) and lstatus == 0
        if "out.pak" in args:
            ok = ok and filecmp.cmp(os.path.join(wdir, "out.pak"), os.path.join(ldir, "out.pak"), shallow=False)
            if same_as:
                ok = ok and filecmp.cmp(os.path.join(wdir, "out.pak"), os.path.join(base, same_as), shallow=False)
            else:
                ok = ok and not filecmp.cmp(os.path.join(wdir, "out.pak"), os.path.join(base, "pic.pak"), shallow=False)
        if "--mask" in args:  # the same mask, in a folder made with its parent
            mask = os.path.join("masks", "new", "mox042-mask.png")
            ok = ok and os.path.isfile(os.path.join(ldir, mask)) and \
                filecmp.cmp(os.path.join(wdir, mask), os.path.join(ldir, mask), shallow=False)
        print(f"{'ok  ' if ok else 'FAIL'} moxpak {what}: status {wstatus}, {lout[-70:]!r}")
        failures += not ok
    return failures, len(cases)


if __name__ == "__main__":
    sys.exit(main())
