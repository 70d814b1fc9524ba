#!/usr/bin/env python3
"""moxpak replace takes a picture in every format and depth an editor saves.

Converts entries of the sample archive with moxcv, edits each picture with
Pillow, and saves the edit in every accepted form: PNG as grey (1, 2, 4, 8
and 16 bits), grey and alpha, RGB, RGBA and palette (1, 2, 4 and 8 bits,
with and without a tRNS chunk), in chunk orders editors use; BMP at 1, 4
and 8 bits with a palette, 16 bits (x1r5g5b5 and r5g6b5 bit fields), 24
bits, 32 bits (plain, bit fields, bit fields with an opaque alpha), bottom
up and top down. Each must put back exactly the archive that a 24-bit BMP
of the same pixels (as Pillow decodes them) puts back, with the same line
on standard output, and must change the archive. Then the refusals: a
transparent pixel, a broken CRC, a cut file, a half-width picture, each
with its reason, status 1 and no file written.

usage: check_picture_formats.py MOXPAK MOXCV MAKE_SAMPLE WORKDIR"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

try:
    from PIL import Image, ImageDraw
except ImportError:
    print("SKIPPED: Pillow (python3-pil) is not installed")
    sys.exit(77)


def run(args, ok=True):
    r = subprocess.run(args, capture_output=True, text=True)
    if ok and r.returncode != 0:
        raise SystemExit("failed: %s\n%s%s" % (" ".join(args), r.stdout, r.stderr))
    return r


def bmp_file(width, height, depth, rows, palette=b"", compression=0, masks=b"", header=40, top_down=False):
    """A BMP from already packed rows (top row first), each padded here."""
    stride = (width * depth + 31) // 32 * 4
    body = b"".join(r + b"\0" * (stride - len(r)) for r in (rows if top_down else rows[::-1]))
    info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, depth, compression,
                       len(body), 2835, 2835, len(palette) // 4, 0)
    if header > 40:
        info += masks.ljust(header - 40, b"\0")
        masks = b""
    at = 14 + len(info) + len(masks) + len(palette)
    return b"BM" + struct.pack("<IHHI", at + len(body), 0, 0, at) + info + masks + palette + body


def pack_indices(indices, bits):
    out = bytearray()
    per = 8 // bits
    for i in range(0, len(indices), per):
        b = 0
        for k, v in enumerate(indices[i:i + per]):
            b |= v << (8 - bits * (k + 1))
        out.append(b)
    return bytes(out)


def bmp_palette_form(img, bits):
    """A bits-deep palette BMP of an image of at most 2^bits colours."""
    p = img.convert("P", palette=Image.ADAPTIVE, colors=1 << bits) if img.mode != "P" else img
    pal = p.getpalette()[:3 * (1 << bits)]
    pal += [0] * (3 * (1 << bits) - len(pal))
    palette = b"".join(bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0]) for i in range(1 << bits))
    w, h = p.size
    data = p.tobytes()
    rows = [pack_indices(data[y * w:(y + 1) * w], bits) for y in range(h)]
    return bmp_file(w, h, bits, rows, palette), p.convert("RGB")


def packed_rows(img, pixel):
    """Rows of an image, each pixel's (r, g, b) packed by pixel()."""
    rgb = img.convert("RGB")
    w, h = rgb.size
    data = rgb.tobytes()
    return [b"".join(pixel(*data[3 * (y * w + x):3 * (y * w + x) + 3]) for x in range(w)) for y in range(h)], w, h


def bmp_16(img, green_bits, fields):
    def pixel(r, g, b):
        if green_bits == 5:
            return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    rows, w, h = packed_rows(img, pixel)
    if green_bits == 5 and not fields:
        return bmp_file(w, h, 16, rows)
    masks = struct.pack("<III", 0x7C00, 0x3E0, 0x1F) if green_bits == 5 else struct.pack("<III", 0xF800, 0x7E0, 0x1F)
    return bmp_file(w, h, 16, rows, compression=3, masks=masks)


def bmp_16_pixels(img, green_bits):
    """What the 16-bit forms hold, widened to bytes as a reader does."""
    rgb = img.convert("RGB")

    def widen(v, bits):
        return (v << (8 - bits) | v >> (2 * bits - 8)) & 0xFF
    out = Image.new("RGB", rgb.size)
    out.putdata([(widen(r >> 3, 5), widen(g >> (8 - green_bits), green_bits), widen(b >> 3, 5))
                 for r, g, b in rgb.getdata()])
    return out


def bmp_32(img, kind, top_down=False):
    def pixel(r, g, b):
        if kind == "plain":
            return bytes([b, g, r, 0x5A])  # the fourth byte means nothing
        if kind == "fields":
            return struct.pack("<I", r << 24 | g << 16 | b << 8)
        return bytes([b, g, r, 255])
    rows, w, h = packed_rows(img, pixel)
    if kind == "plain":
        return bmp_file(w, h, 32, rows, top_down=top_down)
    if kind == "fields":
        return bmp_file(w, h, 32, rows, compression=3, masks=struct.pack("<III", 0xFF000000, 0xFF0000, 0xFF00))
    return bmp_file(w, h, 32, rows, compression=3, header=124, top_down=top_down,
                    masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + b"BGRs")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_chunks(png):
    at, out = 8, []
    while at < len(png):
        n = struct.unpack(">I", png[at:at + 4])[0]
        out.append((png[at + 4:at + 8], png[at + 8:at + 8 + n]))
        at += 12 + n
    return out


def png_reordered(png):
    """The same PNG with its IDAT split in pieces of 1,000 bytes and
    ancillary chunks before and between them, as some editors write."""
    chunks = png_chunks(png)
    idat = b"".join(d for k, d in chunks if k == b"IDAT")
    head = [c for c in chunks if c[0] not in (b"IDAT", b"IEND")]
    out = b"\x89PNG\r\n\x1a\n" + chunk(head[0][0], head[0][1]) + chunk(b"tEXt", b"Comment\0edited")
    for k, d in head[1:]:
        out += chunk(k, d)
    out += chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
    for i in range(0, len(idat), 1000):
        out += chunk(b"IDAT", idat[i:i + 1000])
    return out + chunk(b"tIME", bytes(7)) + chunk(b"IEND", b"")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(row, prior, kind, step):
    out = bytearray([kind])
    for i, v in enumerate(row):
        a = row[i - step] if i >= step else 0
        b = prior[i]
        c = prior[i - step] if i >= step else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((v - pred) & 0xFF)
    return bytes(out)


def png_own(img, interlace, sixteen=False):
    """RGB written by this script's own encoder: every filter in turn, and
    Adam7 if asked; at 16 bits the low bytes are noise a reader drops."""
    w, h = img.size
    px = img.load()
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    step = 6 if sixteen else 3
    raw = bytearray()
    k = 0
    for x0, y0, dx, dy in (passes if interlace else [(0, 0, 1, 1)]):
        xs, ys = range(x0, w, dx), range(y0, h, dy)
        if not xs:
            continue
        prior = bytes(step * len(xs))
        for y in ys:
            row = bytearray()
            for x in xs:
                for v in px[x, y]:
                    row += bytes([v, (x * 7 + y) & 0xFF]) if sixteen else bytes([v])
            raw += filtered(row, prior, k % 5, step)
            k += 1
            prior = bytes(row)
    ihdr = struct.pack(">IIBBBBB", w, h, 16 if sixteen else 8, 2, 0, 0, 1 if interlace else 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def png_bytes(img, **options):
    b = io.BytesIO()
    img.save(b, "PNG", **options)
    return b.getvalue()


def edit(img):
    """Paint on the picture: colours at levels, between levels, and
    full-range bytes, as an editor would."""
    img = img.copy()
    d = ImageDraw.Draw(img)
    w, h = img.size
    d.rectangle([w // 8, h // 8, w // 3, h // 3], fill=(255, 7, 130))
    d.rectangle([w // 2, h // 4, w // 2 + 40, h // 4 + 10], fill=(8, 200, 99))
    d.line([0, h - 1, w - 1, 0], fill=(250, 250, 250), width=3)
    for x in range(0, w, 7):
        img.putpixel((x, h // 2), (x % 256, (3 * x) % 256, 255 - x % 256))
    return img


def counts(line):
    """The numbers of a replace line: changed, rounded, dropped, conflicts."""
    words = line.replace(",", "").split()
    return {"changed": int(words[2]), "dropped": int(words[7]), "conflicts": int(words[9])}


def folder_round_trip(moxpak, moxcv, make_sample, work, peak_memory, failures):
    """The busy sample unpacked to BMP, a handful of pictures edited and
    saved in mixed formats (PNG of three kinds, a 32-bit BMP, a PIC moxcv
    wrote, a PNG and a BMP of one picture), the folder put back, and the new
    archive converted again: every unedited picture is byte for byte as it
    was; in an edited one every changed pixel shows its edit's level but
    those reported dropped or lost to a conflict, and every other pixel is
    as it was but those reported as changed with them."""
    busy = os.path.join(work, "busy")
    run([make_sample, busy, "--busy"])
    pics, back = os.path.join(work, "busy-pics"), os.path.join(work, "busy-back")
    run([moxcv, "-q", "-o", pics, busy, "*", "b0"])
    name = lambda d, n, ext="bmp": os.path.join(d, "mox%03d.%s" % (n, ext))
    before = {n: Image.open(name(pics, n)).convert("RGB") for n in range(435)}
    edits = {}
    def paint(n):
        img = edit(before[n])
        edits[n] = img
        return img
    paint(0).save(name(pics, 0, "png"))
    os.remove(name(pics, 0))
    paint(12).convert("P", palette=Image.ADAPTIVE, colors=256).save(name(pics, 12, "png"))
    edits[12] = Image.open(name(pics, 12, "png")).convert("RGB")
    os.remove(name(pics, 12))
    open(name(pics, 50), "wb").write(bmp_32(paint(50), "alpha", top_down=True))
    run([moxcv, "-q", "-o", pics, busy, "100", "p0"])
    os.remove(name(pics, 100))
    paint(200).save(name(pics, 200, "png"))
    edits[200].save(name(pics, 200))
    paint(300).convert("L").save(name(pics, 300, "png"))
    edits[300] = Image.open(name(pics, 300, "png")).convert("RGB")
    os.remove(name(pics, 300))
    r = run([moxpak, "replace", busy, pics, os.path.join(work, "busy-new.pak")], ok=False)
    if r.returncode != 0:
        failures.append("folder: status %d: %s" % (r.returncode, r.stderr))
        return 1
    # As many threads as the CPUs it may run on: the same lines and the same
    # archive on one CPU and on three.
    if shutil.which("taskset"):
        for cpus in ("0", "0-2"):
            t = run(["taskset", "-c", cpus, moxpak, "replace", busy, pics, os.path.join(work, "busy-new-%s.pak" % cpus)],
                    ok=False)
            if (t.returncode, t.stdout.replace("busy-new-%s.pak" % cpus, "busy-new.pak"), t.stderr) != \
                    (r.returncode, r.stdout, r.stderr) or \
                    open(os.path.join(work, "busy-new-%s.pak" % cpus), "rb").read() != \
                    open(os.path.join(work, "busy-new.pak"), "rb").read():
                failures.append("folder: on CPUs %s the run differs from the default's" % cpus)
        # The README: each further thread holds under 4 MiB (one CPU against
        # four, where the machine has them). Measured through peak_memory: a
        # child forked from this interpreter would count its pages too.
        if len(os.sched_getaffinity(0)) >= 4 and not os.environ.get("MOXCV_SANITIZED"):
            peaks = {}
            report = os.path.join(work, "peak.txt")
            for cpus in ("0", "0-3"):
                run([peak_memory, report, shutil.which("taskset"), "-c", cpus, moxpak, "replace", "--dry-run", busy,
                     pics, os.path.join(work, "unwritten.pak")])
                peaks[cpus] = int(open(report).read().split()[0])  # KiB
            if peaks["0-3"] - peaks["0"] >= 3 * 4096:
                failures.append("folder: 3 more threads took %d KiB more (%d against %d), not under 4 MiB each" %
                                (peaks["0-3"] - peaks["0"], peaks["0-3"], peaks["0"]))
    lines = {int(l.split()[1].rstrip(":")): counts(l) for l in r.stdout.splitlines() if l.startswith("entry ")}
    said = [int(l.split()[1].rstrip(":")) for l in r.stdout.splitlines() if l.startswith("entry ")]
    if said != sorted(said):
        failures.append("folder: the lines are not in slot order: %s" % said)
    said_err = [int(l.split()[2].rstrip(":")) for l in r.stderr.splitlines() if l.startswith("moxpak: entry ")]
    if said_err != sorted(said_err):
        failures.append("folder: standard error is not in slot order: %s" % said_err)
    if sorted(lines) != sorted(edits):
        failures.append("folder: lines for entries %s, edited %s" % (sorted(lines), sorted(edits)))
    with_them = {}
    for l in r.stderr.splitlines():
        if " changed too: " in l:
            with_them[int(l.split()[2].rstrip(":"))] = int(l.split()[3].replace(",", ""))
    new_disc = os.path.join(work, "busy-new")
    os.makedirs(os.path.join(new_disc, "mox"), exist_ok=True)
    shutil.copy(os.path.join(work, "busy-new.pak"), os.path.join(new_disc, "mox", "pic.pak"))
    run([moxcv, "-q", "-o", back, new_disc, "*", "b0"])
    for n in range(435):
        now = Image.open(name(back, n)).convert("RGB")
        if n not in edits:
            if open(name(back, n), "rb").read() != open(name(pics, n) if n != 100 else name(pics, n, "pic"), "rb").read() \
                    and now.tobytes() != before[n].tobytes():
                failures.append("folder: unedited entry %d changed" % n)
            continue
        was, want, got = before[n].load(), edits[n].load(), now.load()
        missed = other = 0
        for y in range(now.size[1]):
            for x in range(now.size[0]):
                w = tuple(c & 0xF8 for c in want[x, y])
                if w != was[x, y]:
                    missed += got[x, y] != w
                else:
                    other += got[x, y] != was[x, y]
        c = lines.get(n, {"dropped": -1, "conflicts": 0})
        if missed > c["dropped"] + (c["changed"] if c["conflicts"] else 0) or (not c["conflicts"] and missed != c["dropped"]):
            failures.append("folder: entry %d: %d edited pixels not shown, %d reported dropped" % (n, missed, c["dropped"]))
        if other != with_them.get(n, 0):
            failures.append("folder: entry %d: %d other pixels changed, %d reported" % (n, other, with_them.get(n, 0)))
    return 1


def main():
    moxpak, moxcv, make_sample, work, peak_memory = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run([make_sample, os.path.join(work, "disc")])
    disc = os.path.join(work, "disc")
    pak = os.path.join(disc, "mox", "pic.pak")
    original = open(pak, "rb").read()
    failures = []
    checked = 0

    def replace(n, data, name):
        path = os.path.join(work, name)
        open(path, "wb").write(data)
        out = os.path.join(work, "out-" + name + ".pak")
        r = run([moxpak, "replace", pak, str(n), path, out], ok=False)
        return r, out

    for n in (0, 42):
        run([moxcv, "-o", os.path.join(work, "b0"), disc, str(n), "b0"])
        shown = Image.open(os.path.join(work, "b0", "mox%03d.bmp" % n)).convert("RGB")
        edited = edit(shown)
        grey = edited.convert("L")
        forms = []  # (name, file bytes, the pixels Pillow decodes them to)
        forms.append(("rgb.png", png_bytes(edited), edited))
        forms.append(("rgb-reordered.png", png_reordered(png_bytes(edited)), edited))
        forms.append(("rgb-level9.png", png_bytes(edited, compress_level=9), edited))
        forms.append(("rgba.png", png_bytes(edited.convert("RGBA")), edited))
        noisy = edited.copy()
        rand = random.Random(n)
        for y in range(0, noisy.size[1], 2):
            for x in range(noisy.size[0]):
                noisy.putpixel((x, y), tuple(rand.choice((0, 8, 16, 248, 255, rand.randrange(256))) for _ in "rgb"))
        forms.append(("every-filter.png", png_own(noisy, False), noisy))
        forms.append(("adam7.png", png_own(noisy, True), noisy))
        forms.append(("adam7-16.png", png_own(noisy, True, sixteen=True), noisy))
        forms.append(("l.png", png_bytes(grey), grey.convert("RGB")))
        forms.append(("la.png", png_bytes(grey.convert("LA")), grey.convert("RGB")))
        g16 = Image.frombytes("I;16", grey.size, bytes(v for p in grey.getdata() for v in (0x3C, p)))
        forms.append(("l16.png", png_bytes(g16), grey.convert("RGB")))
        for bits in (1, 2, 4, 8):
            p = edited.convert("P", palette=Image.ADAPTIVE, colors=1 << bits)
            forms.append(("p%d.png" % bits, png_bytes(p, bits=bits), p.convert("RGB")))
            if bits == 8:
                pt = p.copy()
                pt.info["transparency"] = bytes([255] * 256)  # a tRNS chunk, every colour opaque
                forms.append(("p8-trns.png", png_bytes(pt), p.convert("RGB")))
        bw = edited.convert("1")
        forms.append(("bw.png", png_bytes(bw), bw.convert("RGB")))
        for bits in (1, 4, 8):
            data, pixels = bmp_palette_form(edited if bits > 1 else bw.convert("RGB"), bits)
            forms.append(("p%d.bmp" % bits, data, pixels))
        forms.append(("grey8.bmp", bmp_palette_form(grey.convert("P"), 8)[0], grey.convert("RGB")))
        forms.append(("x1r5g5b5.bmp", bmp_16(edited, 5, False), bmp_16_pixels(edited, 5)))
        forms.append(("r5g5b5-fields.bmp", bmp_16(edited, 5, True), bmp_16_pixels(edited, 5)))
        forms.append(("r5g6b5.bmp", bmp_16(edited, 6, True), bmp_16_pixels(edited, 6)))
        forms.append(("bgrx.bmp", bmp_32(edited, "plain"), edited))
        forms.append(("bgrx-top-down.bmp", bmp_32(edited, "plain", top_down=True), edited))
        forms.append(("rgbx-fields.bmp", bmp_32(edited, "fields"), edited))
        forms.append(("bgra-v5.bmp", bmp_32(edited, "alpha", top_down=True), edited))
        b = io.BytesIO()
        edited.save(b, "BMP")
        forms.append(("pillow-24.bmp", b.getvalue(), edited))

        for name, data, pixels in forms:
            checked += 1
            ref = io.BytesIO()
            pixels.convert("RGB").save(ref, "BMP")
            r, out = replace(n, data, "%d-%s" % (n, name))
            rr, ref_out = replace(n, ref.getvalue(), "%d-ref-%s" % (n, name))
            if rr.returncode != 0:
                failures.append("%d %s: the 24-bit reference failed: %s" % (n, name, rr.stderr))
                continue
            if r.returncode != 0:
                failures.append("%d %s: refused: %s" % (n, name, r.stderr.strip()))
                continue
            new, want = open(out, "rb").read(), open(ref_out, "rb").read()
            if new != want:
                failures.append("%d %s: the archive differs from the 24-bit BMP's" % (n, name))
            if new == original:
                failures.append("%d %s: the edit changed nothing" % (n, name))
            if "16" not in name and r.stdout != rr.stdout:
                failures.append("%d %s: says %r, the 24-bit BMP %r" % (n, name, r.stdout, rr.stdout))

        # Refusals: each says why and writes nothing.
        png = png_bytes(edited)
        rgba = edited.convert("RGBA")
        rgba.putpixel((10, 3), (1, 2, 3, 128))
        pt = edited.convert("P", palette=Image.ADAPTIVE, colors=256)
        pt.info["transparency"] = pt.getpixel((5, 5))
        broken = bytearray(png)
        broken[40] ^= 1  # inside IDAT (or IHDR's CRC)
        refusals = [
            ("alpha.png", png_bytes(rgba), "pixel (10, 3) is not opaque"),
            ("trns.png", png_bytes(pt), "not opaque"),
            ("crc.png", bytes(broken), "CRC does not match"),
            ("cut.png", png[:len(png) // 2], "cut off"),
            ("half.png", png_bytes(edited.resize((256, edited.size[1]))), "is 256 x"),
            ("alpha.bmp", bmp_32(edited, "alpha")[:-4] + bytes([1, 2, 3, 7]), "not opaque"),
        ]
        for name, data, says in refusals:
            checked += 1
            r, out = replace(n, data, "%d-%s" % (n, name))
            if r.returncode != 1 or says not in r.stderr or r.stderr.count("\n") != 1 or os.path.exists(out):
                failures.append("%d %s: status %d, %r (wanted %r, no file)" % (n, name, r.returncode, r.stderr, says))
    if open(pak, "rb").read() != original:
        failures.append("the archive itself changed")
    checked += folder_round_trip(moxpak, moxcv, make_sample, work, peak_memory, failures)
    for f in failures:
        print(f)
    print("%d pictures checked, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
