#!/usr/bin/env python3
"""moxpak list --json read by Python's own JSON parser: one object a slot,
with exactly the fields and values of the text list, on the sample archive,
on one with shared and damaged slots, and with the status and the line on
standard error of the text form.

usage: check_list_json.py MOXPAK MAKE_SAMPLE WORKDIR"""
import json
import os
import shutil
import struct
import subprocess
import sys


def text_rows(out):
    rows = {}
    for line in out.splitlines()[1:]:
        parts = line.split()
        n = int(parts[0])
        if parts[1] == "damaged:":
            rows[n] = {"damaged": line.split("damaged: ", 1)[1]}
            continue
        offset, fill, declared, stored, shares, kind, picture, records = parts[1:]
        width, height = picture.split("x")
        rows[n] = {"damaged": None, "offset": int(offset), "fill": int(fill), "declared": int(declared),
                   "stored": int(stored), "shares": None if shares == "-" else int(shares), "kind": kind,
                   "width": int(width), "height": int(height), "records": None if records == "-" else int(records)}
    return rows


def check(moxpak, archive):
    text = subprocess.run([moxpak, "list", archive], capture_output=True, text=True)
    js = subprocess.run([moxpak, "list", "--json", archive], capture_output=True, text=True)
    assert js.returncode == text.returncode, (js.returncode, text.returncode)
    assert js.stderr == text.stderr, (js.stderr, text.stderr)
    slots = json.loads(js.stdout)
    assert isinstance(slots, list) and len(slots) == 435, len(slots)
    rows = text_rows(text.stdout)
    for n, obj in enumerate(slots):
        assert obj["slot"] == n, obj
        want = rows[n]
        if want["damaged"] is not None:
            assert set(obj) == {"slot", "damaged"}, obj
        else:
            assert set(obj) == {"slot"} | set(want), obj
        for key, value in want.items():
            assert obj[key] == value, (n, key, obj[key], value)
    return text.returncode, sum(1 for o in slots if o["damaged"] is not None)


def main():
    moxpak, make_sample, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([make_sample, work], check=True, capture_output=True)
    archive = os.path.join(work, "mox", "pic.pak")
    assert check(moxpak, archive) == (0, 0)
    data = bytearray(open(archive, "rb").read())
    # Slot 3 shares slot 0's entry, slot 4 points past the end, slot 5 into
    # fill that runs to the end (the archive cut after a row of 0xFF).
    off0 = struct.unpack_from("<I", data, 0)[0]
    struct.pack_into("<I", data, 12, off0)
    struct.pack_into("<I", data, 16, len(data) + 1000)
    struct.pack_into("<I", data, 20, len(data))
    data += b"\xff" * 64
    damaged = os.path.join(work, "damaged.pak")
    open(damaged, "wb").write(data)
    status, count = check(moxpak, damaged)
    assert status == 1 and count == 2, (status, count)
    slots = json.loads(subprocess.run([moxpak, "list", "--json", damaged], capture_output=True, text=True).stdout)
    assert slots[3]["shares"] == 0, slots[3]
    assert "past the end" in slots[4]["damaged"], slots[4]
    assert "fill bytes" in slots[5]["damaged"], slots[5]
    print("moxpak list --json: every field as the text list says, on 2 archives")


main()
