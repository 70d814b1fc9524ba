#!/usr/bin/env python3
"""Reads the bitmaps and PNG files moxcv writes with Pillow, an independent
reader, and compares every pixel with the picture the sample archive was
drawn from (a PNG file must hold exactly the bitmap's bytes).

usage: check_bmp_with_pillow.py MOXCV MAKE_SAMPLE WORKDIR
Exit status 77 (skipped) when Pillow or NumPy is missing.
"""
import os
import shutil
import subprocess
import sys

try:
    import numpy as np
    from PIL import Image
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)


def expected_rgb(raw, half):
    """Pixel words (bits 0-4 red, 5-9 green, 10-14 blue) as the bitmap's bytes."""
    words = np.frombuffer(raw, dtype="<u2").astype(np.int32).reshape(-1, 512)
    rgb = np.stack([words & 31, (words >> 5) & 31, (words >> 10) & 31], axis=-1) * 8
    if half:
        rgb = (rgb[:, 0::2] + rgb[:, 1::2]) // 2
    return rgb.astype(np.uint8)


def main():
    moxcv, make_sample, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    drive, expected = os.path.join(work, "drive"), os.path.join(work, "expected")
    subprocess.run([make_sample, drive, "--expected", expected], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MOXCV_DRIVE_D=drive)
    failures = 0
    checked = 0
    for fmt, flag, half in (("bmp", "b0", False), ("bmp", "b1", True), ("png", "b0", False), ("png", "b1", True)):
        out = os.path.join(work, fmt + flag)
        os.makedirs(out)
        run = subprocess.run([moxcv, "-f", fmt, "d", "*", flag], cwd=out, env=env, capture_output=True)
        if run.returncode != 0:
            print(f"moxcv -f {fmt} d * {flag} failed: {run.stdout!r}")
            return 1
        for n in range(435):
            with open(os.path.join(expected, f"exp{n:03d}.raw"), "rb") as f:
                want = expected_rgb(f.read(), half)
            checked += 1
            with Image.open(os.path.join(out, f"mox{n:03d}.{fmt}")) as im:
                if im.format != fmt.upper() or im.mode != "RGB":
                    print(f"{flag} entry {n}: read as {im.format} {im.mode}")
                    failures += 1
                    continue
                got = np.asarray(im)
            if got.shape != want.shape or not np.array_equal(got, want):
                print(f"{fmt} {flag} entry {n}: pixels differ (shape {got.shape} vs {want.shape})")
                failures += 1
    # The photograph-like sample too, its first entries (full-screen and
    # tiled) as PNG at both widths: noise on every pixel, the hardest rows.
    busy_drive, busy_expected = os.path.join(work, "busy"), os.path.join(work, "busy-expected")
    subprocess.run([make_sample, busy_drive, "--busy", "--expected", busy_expected], check=True,
                   stdout=subprocess.DEVNULL)
    benv = dict(os.environ, MOXCV_DRIVE_D=busy_drive)
    for flag, half in (("b0", False), ("b1", True)):
        out = os.path.join(work, "busy-png" + flag)
        os.makedirs(out)
        for n in range(12):
            run = subprocess.run([moxcv, "-f", "png", "d", str(n), flag], cwd=out, env=benv, capture_output=True)
            with open(os.path.join(busy_expected, f"exp{n:03d}.raw"), "rb") as f:
                want = expected_rgb(f.read(), half)
            checked += 1
            if run.returncode != 0:
                print(f"busy entry {n} {flag}: {run.stdout!r}")
                failures += 1
                continue
            with Image.open(os.path.join(out, f"mox{n:03d}.png")) as im:
                got = np.asarray(im.convert("RGB")) if im.mode == "RGB" else None
            if got is None or got.shape != want.shape or not np.array_equal(got, want):
                print(f"busy png {flag} entry {n}: pixels differ")
                failures += 1
    print(f"checked {checked} bitmaps and PNG files, {failures} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
