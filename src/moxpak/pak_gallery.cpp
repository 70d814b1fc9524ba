// moxpak gallery: the whole archive at a glance. DIR/index.html lists every
// slot in order (its number, kind, picture size, tile records, the slot it
// shares its entry with, or why it is damaged) beside a half-width PNG
// thumbnail of its picture, moxNNN.png. The page is plain HTML and CSS
// that opens from disk in any browser, with no script: headings and alt
// texts for keyboards and screen readers, and thumbnails that the browser
// loads only as they scroll into view.
#include <cerrno>
#include <cstdio>
#include <string>

#include "archive/archive_file.h"
#include "archive/index.h"
#include "writers/output_name.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_slots.h"
#include "moxpak/pak_write.h"
#include "writers/png_writer.h"

namespace moxcv {

namespace {

// Text as HTML: the characters markup gives a meaning escaped.
void put_html(std::string& page, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&': page += "&amp;"; break;
      case '<': page += "&lt;"; break;
      case '>': page += "&gt;"; break;
      case '"': page += "&quot;"; break;
      default: page += c;
    }
  }
}

const char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

const char kStyle[] = R"(</title>
<style>
body { font-family: system-ui, sans-serif; margin: 1.5rem; background: #f4f4f4; color: #111; }
ol.slots { list-style: none; padding: 0; display: grid; gap: 1rem;
           grid-template-columns: repeat(auto-fill, minmax(280px, 1fr)); }
ol.slots > li { background: #fff; border: 1px solid #ccc; border-radius: 6px; padding: 0.75rem; }
li.damaged { border-color: #b00; background: #fff4f4; }
h2 { font-size: 1rem; margin: 0 0 0.5rem; }
img { display: block; max-width: 100%; height: auto; image-rendering: pixelated; background: #000; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 0 0.75rem; margin: 0.5rem 0 0; font-size: 0.9rem; }
dt { color: #555; }
dd { margin: 0; }
.reason { color: #800; }
</style>
</head>
<body>
)";

void put_slot(std::string& page, const SlotInfo& s, bool has_thumbnail) {
  char line[256];
  const std::string kind = s.full_screen ? "full-screen" : "tiled";
  std::snprintf(line, sizeof line, "<li id=\"slot-%d\"%s>\n<h2>Slot %d</h2>\n", s.n, s.damaged ? " class=\"damaged\"" : "",
                s.n);
  page += line;
  if (s.damaged) {
    page += "<p class=\"reason\"><strong>Damaged:</strong> ";
    put_html(page, s.why.text);
    page += "</p>\n</li>\n";
    return;
  }
  if (has_thumbnail) {
    std::snprintf(line, sizeof line,
                  "<img src=\"mox%03d.png\" width=\"%d\" height=\"%d\" loading=\"lazy\" alt=\"Slot %d: %s picture, "
                  "%d by %d pixels\">\n",
                  s.n, s.width / 2, s.height, s.n, kind.c_str(), s.width, s.height);
    page += line;
  } else {
    page += "<p>No picture: it has no rows.</p>\n";
  }
  std::snprintf(line, sizeof line, "<dl>\n<dt>Kind</dt><dd>%s</dd>\n<dt>Picture</dt><dd>%d &times; %d</dd>\n",
                kind.c_str(), s.width, s.height);
  page += line;
  if (s.records >= 0) {
    std::snprintf(line, sizeof line, "<dt>Records</dt><dd>%lld</dd>\n", static_cast<long long>(s.records));
    page += line;
  }
  if (s.shares >= 0) {
    std::snprintf(line, sizeof line, "<dt>Shares</dt><dd>the entry of <a href=\"#slot-%d\">slot %d</a></dd>\n",
                  s.shares, s.shares);
    page += line;
  }
  page += "</dl>\n</li>\n";
}

}  // namespace

int pak_gallery(const char* path, const char* dir, PakOutput io) try {
  ArchiveFile archive;
  if (pak_open_archive(path, archive, io)) return 1;
  if (pak_make_directory(dir, io)) {
    archive_close(archive);
    return 1;
  }
  std::string page = kHead, body, name;
  put_html(page, path);
  page += " at a glance";
  page += kStyle;
  OutputFile out;
  ByteSink png;
  int damaged = 0, thumbnails = 0, full_screen = 0, failed = 0;
  // The thumbnail in `png` shows this stored entry, composed as this kind:
  // slots that share one in a row share its bytes.
  uint64_t png_stream = ~uint64_t{0};
  bool png_full_screen = false;
  const int walked = pak_walk_slots(archive, io, damaged, [&](const SlotInfo& s, const Picture* picture) {
    bool thumbnail = false;
    if (!failed && picture && picture->height > 0) {
      if (png_stream != s.stream_at || png_full_screen != s.full_screen) {
        png.bytes.clear();
        png.failed = png.no_memory = false;
        png_stream = ~uint64_t{0};
        if (!encode_png(*picture, 1, png)) {
          std::fprintf(io.err, "moxpak: no memory for the thumbnail of slot %d\n", s.n);
          failed = 1;
          return;
        }
        png_stream = s.stream_at;
        png_full_screen = s.full_screen;
      }
      output_path_for(s.n, dir, name);
      name += "png";
      if (pak_write_file(out, name, png.bytes.data(), png.bytes.size(), io)) {
        failed = 1;
        return;
      }
      thumbnail = true;
      ++thumbnails;
    }
    full_screen += !s.damaged && s.full_screen;
    put_slot(body, s, thumbnail);
  });
  archive_close(archive);
  if (walked || failed) return 1;
  char line[256];
  page += "<header>\n<h1>";
  put_html(page, path);
  page += "</h1>\n";
  std::snprintf(line, sizeof line, "<p>%d slots: %d full-screen, %d tiled, %d damaged.</p>\n</header>\n", kEntryCount,
                full_screen, kEntryCount - full_screen - damaged, damaged);
  page += line;
  page += "<main>\n<ol class=\"slots\">\n";
  page += body;
  page += "</ol>\n</main>\n</body>\n</html>\n";
  name = dir;
  if (!name.empty() && name.back() != '/') name += '/';
  name += "index.html";
  if (pak_write_file(out, name, reinterpret_cast<const uint8_t*>(page.data()), page.size(), io)) return 1;
  std::fprintf(io.out, "%s: %d thumbnails, %d damaged slot%s shown as such\n", name.c_str(), thumbnails, damaged,
               damaged == 1 ? "" : "s");
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory for the gallery of %s\n", path);
  return 1;
}

}  // namespace moxcv
