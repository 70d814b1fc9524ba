#!/usr/bin/env python3
"""moxpak gallery in a real browser.

Builds the gallery of the sample archive and of a damaged copy, reads the
page with Python's own HTML parser (every slot in order, a heading each,
alt texts, lazy thumbnails, damaged slots with their reason), checks that
each thumbnail is byte for byte moxcv's half-width PNG of that slot, then
opens the page from a file URL in headless Chromium: every thumbnail must
load, and a screenshot must not be blank. Exits 77 (skipped) where
Chromium is missing, after the checks that need no browser.

usage: check_gallery.py MOXPAK MOXCV MAKE_SAMPLE WORKDIR"""
import html.parser
import os
import shutil
import struct
import subprocess
import sys
import tempfile


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.slots = []      # (id, class, heading, img attrs or None, reason text)
        self.h1 = 0
        self._in = None
        self._text = ""

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "li" and a.get("id", "").startswith("slot-"):
            self.slots.append({"id": a["id"], "class": a.get("class", ""), "h2": "", "img": None, "reason": ""})
        elif tag == "h1":
            self.h1 += 1
        elif tag == "h2" and self.slots:
            self._in = "h2"
        elif tag == "img" and self.slots:
            self.slots[-1]["img"] = a
        elif tag == "p" and a.get("class") == "reason":
            self._in = "reason"

    def handle_endtag(self, tag):
        if tag in ("h2", "p"):
            self._in = None

    def handle_data(self, data):
        if self._in == "h2":
            self.slots[-1]["h2"] += data
        elif self._in == "reason":
            self.slots[-1]["reason"] += data


def gallery(moxpak, archive, out_dir):
    r = subprocess.run([moxpak, "gallery", archive, out_dir], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    page = Page()
    page.feed(open(os.path.join(out_dir, "index.html"), encoding="utf-8").read())
    assert page.h1 == 1
    assert [s["id"] for s in page.slots] == ["slot-%d" % n for n in range(435)]
    for n, s in enumerate(page.slots):
        assert s["h2"] == "Slot %d" % n, s
    return page, r.stdout


def check_thumbnails(page, out_dir, reference_dir):
    shown = 0
    for n, s in enumerate(page.slots):
        img = s["img"]
        name = "mox%03d.png" % n
        if img is None:
            assert not os.path.exists(os.path.join(out_dir, name)), name
            continue
        shown += 1
        assert img["src"] == name and img.get("loading") == "lazy", img
        assert img.get("alt", "").startswith("Slot %d: " % n), img
        thumb = open(os.path.join(out_dir, name), "rb").read()
        assert thumb == open(os.path.join(reference_dir, name), "rb").read(), name + " is not moxcv's b1 PNG"
        width, height = struct.unpack(">II", thumb[16:24])
        assert (str(width), str(height)) == (img["width"], img["height"]), (name, width, height, img)
    return shown


def chromium():
    for name in (os.environ.get("MOXCV_CHROMIUM", ""), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def browse(browser, url, *extra):
    profile = tempfile.mkdtemp(prefix="moxcv-chromium-")
    args = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, *extra, url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium will not start as root without it
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


# Loads every thumbnail the page names, eagerly, and says how many loaded in
# the title, which --dump-dom prints.
CHECK_SCRIPT = """<script>
const imgs = [...document.querySelectorAll('img')];
let loaded = 0, done = 0;
const finish = () => { if (++done === imgs.length) document.title = 'loaded ' + loaded + ' of ' + imgs.length; };
document.title = 'loading';
for (const i of imgs) { const p = new Image(); p.onload = () => { if (p.naturalWidth > 0) loaded++; finish(); };
                         p.onerror = finish; p.src = i.getAttribute('src'); }
</script>
"""


def check_in_browser(browser, out_dir, shown):
    index = os.path.join(out_dir, "index.html")
    check = os.path.join(out_dir, "check.html")
    text = open(index, encoding="utf-8").read()
    open(check, "w", encoding="utf-8").write(text.replace("</body>", CHECK_SCRIPT + "</body>"))
    r = browse(browser, "file://" + check, "--virtual-time-budget=30000", "--dump-dom")
    os.remove(check)
    want = "<title>loaded %d of %d</title>" % (shown, shown)
    assert want in r.stdout, (want, r.stdout[:300], r.stderr[-500:])
    shot = os.path.join(out_dir, "..", "shot-%s.png" % os.path.basename(out_dir))
    r = browse(browser, "file://" + index, "--virtual-time-budget=10000", "--window-size=1200,900",
               "--screenshot=" + os.path.abspath(shot))
    assert os.path.exists(shot), r.stderr[-500:]
    from PIL import Image
    colours = Image.open(shot).convert("RGB").getcolors(maxcolors=1 << 20)
    assert colours is None or len(colours) > 50, "the screenshot is blank: %d colours" % len(colours)


def main():
    moxpak, moxcv, make_sample, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([make_sample, os.path.join(work, "disc")], check=True, capture_output=True)
    archive = os.path.join(work, "disc", "mox", "pic.pak")
    data = bytearray(open(archive, "rb").read())
    struct.pack_into("<I", data, 4 * 20, len(data) + 1000)  # slot 20 past the end
    struct.pack_into("<I", data, 4 * 21, struct.unpack_from("<I", data, 4 * 30)[0])  # slot 21 shares slot 30's entry
    damaged = os.path.join(work, "damaged.pak")
    open(damaged, "wb").write(data)
    cases = []
    for name, pak in (("sample", archive), ("damaged", damaged)):
        out_dir = os.path.join(work, name)
        reference = os.path.join(work, name + "-moxcv")
        os.makedirs(os.path.join(reference, "mox"))
        shutil.copy(pak, os.path.join(reference, "mox", "pic.pak"))
        r = subprocess.run([moxcv, "-q", "-k", "-o", reference, "-f", "png", reference, "*", "b1"],
                           capture_output=True, text=True)
        page, said = gallery(moxpak, pak, out_dir)
        shown = check_thumbnails(page, out_dir, reference)
        cases.append((out_dir, shown))
        if name == "sample":
            assert r.returncode == 0 and shown == 435, (r.stderr, shown)
            assert "435 thumbnails, 0 damaged slots" in said, said
        else:
            assert shown == 434 and page.slots[20]["img"] is None, shown
            assert "damaged" in page.slots[20]["class"] and "past the end" in page.slots[20]["reason"], page.slots[20]
            assert "434 thumbnails, 1 damaged slot shown" in said, said
            html_text = open(os.path.join(out_dir, "index.html"), encoding="utf-8").read()
            assert 'the entry of <a href="#slot-30">' not in html_text  # 21 comes first: 30 shares 21's
            assert 'the entry of <a href="#slot-21">slot 21</a>' in html_text
    browser = chromium()
    if browser is None:
        print("SKIPPED: Chromium is not installed (the page was checked without a browser)")
        sys.exit(77)
    for out_dir, shown in cases:
        check_in_browser(browser, out_dir, shown)
    print("moxpak gallery: every slot, every thumbnail moxcv's own, all loaded in Chromium, screenshots not blank")


main()
