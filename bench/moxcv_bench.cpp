// moxcv_bench: how fast each stage runs, beside a real peer on the same
// data, and the whole command for each flag.
//
//   moxcv_bench MOXCV_BINARY [REPEATS] [--stages | --hostile | --edit MOXPAK_BINARY]
//
// --stages measures the stages alone, without PNG and the whole command.
// --edit measures moxpak's edit loop against a whole moxcv run.
//
// Runs on two archives drawn by the archive builder: the flat sample
// pictures, busy ones (noise on every pixel) and photographs. Every figure is the best of
// REPEATS runs (default 5).
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#ifdef MOXCV_BENCH_SPNG
#include <spng.h>
#endif
#ifdef MOXCV_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "archive/entry.h"
#include "archive/index.h"
#include "archive/lzss.h"
#include "little_endian.h"
#include "archive_fixture.h"
#include "damaged_archives.h"
#include "file_io.h"
#include "compose/compose.h"
#include "driver/conversion.h"
#include "moxpak/pak_workers.h"
#include "writers/output_name.h"
#include "sample_pictures.h"
#include "tile_table.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

namespace fs = std::filesystem;

namespace {

int repeats = 5;
bool stages_only = false;

// libpng at its default settings (filters, level, strategy), into memory.
std::vector<uint8_t> libpng_encode(const uint8_t* rgb, int width, int height) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb + 3 * static_cast<size_t>(width) * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

#ifdef MOXCV_BENCH_SPNG
// libspng at its default settings, into memory; its size (0 if it failed).
size_t spng_size(const uint8_t* rgb, int width, int height) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  size_t size = 0;
  if (spng_encode_image(ctx, rgb, 3 * static_cast<size_t>(width) * height, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    int error = 0;
    void* png = spng_get_png_buffer(ctx, &size, &error);
    std::free(png);
    if (error) size = 0;
  }
  spng_ctx_free(ctx);
  return size;
}
#endif

// Best of `repeats` runs of work; setup (untimed) runs before each.
double best_seconds(const std::function<void()>& work, const std::function<void()>& setup = [] {}) {
  double best = 1e9;
  for (int i = 0; i < repeats; ++i) {
    setup();
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Ours and a peer's, taking turns, best of `repeats` each: this machine's
// speed drifts over seconds, and turns give both the same drift.
std::pair<double, double> best_pair(const std::function<void()>& ours, const std::function<void()>& peer) {
  double a = 1e9, b = 1e9;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ours();
    auto t1 = std::chrono::steady_clock::now();
    peer();
    auto t2 = std::chrono::steady_clock::now();
    a = std::min(a, std::chrono::duration<double>(t1 - t0).count());
    b = std::min(b, std::chrono::duration<double>(t2 - t1).count());
  }
  return {a, b};
}

struct Run {
  double seconds;
  long max_rss_kb;
};

// Runs the command through /usr/bin/time, whose own small process forks
// it: the peak memory of a child forked straight from this large process
// would count the pages it shares with us.
// Empties a directory, so that every timed run writes new files: replacing
// files costs the file system more than creating them, for a writer and for
// the floor alike.
void empty_dir(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
}

Run run_command(const std::vector<std::string>& argv, const std::string& cwd, const std::string& drive) {
  Run best{1e9, 0};
  std::string report = cwd + "/../moxcv-time.txt";
  for (int i = 0; i < repeats; ++i) {
    empty_dir(cwd);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("MOXCV_DRIVE_D", drive.c_str(), 1);
      std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report};
      full.insert(full.end(), argv.begin(), argv.end());
      std::vector<char*> args;
      for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best.seconds = std::min(best.seconds, s);
    // The last line holds the figure (a failing command gets a line before it).
    long kb = 0;
    if (std::FILE* f = std::fopen(report.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) kb = std::atol(line) ? std::atol(line) : kb;
      std::fclose(f);
    }
    best.max_rss_kb = std::max(best.max_rss_kb, kb);
  }
  return best;
}

struct Archive {
  std::string name;
  std::string root;  // ROOT/mox/pic.pak
  std::vector<uint8_t> bytes;
  std::vector<moxcv::DecodedEntry> entries;
  std::vector<uint64_t> drawn;  // a hash of each picture the sample maker drew
  uint64_t decoded_bytes = 0;
};

// FNV-1a over pixel words.
uint64_t picture_hash(const uint16_t* words, size_t count) {
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t i = 0; i < count; ++i) h = (h ^ words[i]) * 0x100000001B3u;
  return h;
}

Archive make_archive(const std::string& name, moxcv_tools::Look look, const std::string& dir) {
  Archive a;
  a.name = name;
  a.root = dir + "/" + name;
  std::vector<moxcv::BuildEntry> build(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    moxcv_tools::SamplePicture pic = moxcv_tools::drawn_picture(n, look);
    build[n].decoded = std::move(pic.entry);
    a.drawn.push_back(picture_hash(pic.expected.data(), pic.expected.size()));
  }
  a.bytes = moxcv_testing::build_archive(build);
  fs::create_directories(a.root + "/mox");
  moxcv_testing::write_file(a.root + "/mox/pic.pak", a.bytes);
  moxcv::ArchiveFile file;
  moxcv::archive_attach_memory(file, a.bytes.data(), a.bytes.size());
  std::vector<uint8_t> input;
  a.entries.resize(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    moxcv::decode_entry(file, n, a.entries[n], input);
    a.decoded_bytes += a.entries[n].size;
  }
  return a;
}

void compose(const Archive& a, int n, moxcv::Picture& p) {
  moxcv::compose_entry(n, a.entries[n], p);
}

void row(const char* what, double value, const char* unit, const char* peer, double peer_value) {
  if (peer)
    std::printf("  %-34s %9.1f %-5s  %-26s %9.1f %-5s  ratio %5.2f\n", what, value, unit, peer, peer_value, unit,
                value / peer_value);
  else
    std::printf("  %-34s %9.1f %-5s\n", what, value, unit);
}

// The limit of a whole run: the archive read once, every entry decoded and
// composed by moxcv's own fast forms (checked against the pictures moxcv
// drew), and the very files moxcv wrote, preloaded, written with one write
// each through a temporary name and a rename. No colour conversion and no
// encoding: what is left of a run once those cost nothing.
double limit_seconds(const Archive& a, const std::string& files_dir, const std::string& out_dir) {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> files;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    std::string name;
    for (const auto& e : fs::directory_iterator(files_dir))
      if (e.path().filename().string().starts_with(moxcv::output_name_for(n))) name = e.path().filename().string();
    std::vector<uint8_t> bytes;
    moxcv_testing::read_file(files_dir + "/" + name, bytes);
    names.push_back(out_dir + "/" + name);
    files.push_back(std::move(bytes));
  }
  auto picture = std::make_unique<moxcv::Picture>();
  int wrong = 0;
  double s = best_seconds(
      [&] {
        wrong = 0;
        int fd = open((a.root + "/mox/pic.pak").c_str(), O_RDONLY);
        std::vector<uint8_t> archive(a.bytes.size());
        if (pread(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size())) std::abort();
        close(fd);
        moxcv::ArchiveFile file;
        moxcv::archive_attach_memory(file, archive.data(), archive.size());
        moxcv::DecodedEntry e;
        std::vector<uint8_t> input;
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          moxcv::decode_entry(file, n, e, input);
          moxcv::compose_entry(n, e, *picture);
          // (Hashing the picture is not the limit's work: its cost is
          // taken off below.)
          wrong += picture_hash(picture->pixels, 512u * picture->height) != a.drawn[n];
          std::string temp = names[n] + ".tmp";
          int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (write(out, files[n].data(), files[n].size()) != static_cast<ssize_t>(files[n].size())) std::abort();
          close(out);
          rename(temp.c_str(), names[n].c_str());
        }
      },
      [&] { empty_dir(out_dir); });
  double hashing = best_seconds([&] {
    for (int n = 0; n < moxcv::kEntryCount; ++n) wrong += picture_hash(picture->pixels, 512u * picture->height) == 1;
  });
  if (wrong) std::printf("  limit: %d pictures differ from what was drawn\n", wrong);
  return s - hashing;
}

// The whole command for one of the benchmark's flags (b0 .. p1, and png0
// and png1 for -f png at full and half width), with -j JOBS unless null.
std::vector<std::string> whole_command(const std::string& moxcv, const char* jobs, const std::string& flag) {
  std::vector<std::string> argv = {moxcv};
  if (jobs) argv.insert(argv.end(), {"-j", jobs});
  if (flag.starts_with("png")) argv.insert(argv.end(), {"-f", "png"});
  argv.insert(argv.end(), {"d", "*", flag == "png0" ? "b0" : flag == "png1" ? "b1" : flag});
  return argv;
}

void bench_archive(const Archive& a, const std::string& moxcv, const std::string& scratch) {
  const double mb = a.decoded_bytes / 1e6;
  std::printf("\n%s archive: %zu bytes stored, %.1f MB decoded (%.1f%%)\n", a.name.c_str(), a.bytes.size(), mb,
              100.0 * a.bytes.size() / a.decoded_bytes);

  // LZSS decoding, the index lookup included, against LZO and memcpy.
  moxcv::ArchiveFile file;
  moxcv::archive_attach_memory(file, a.bytes.data(), a.bytes.size());
  std::vector<std::vector<uint8_t>> lzo(moxcv::kEntryCount);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  size_t lzo_bytes = 0;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    const moxcv::DecodedEntry& e = a.entries[n];
    lzo[n].resize(e.size + e.size / 16 + 64 + 3);
    lzo_uint out = 0;
    lzo1x_1_compress(e.bytes.get(), e.size, lzo[n].data(), &out, work.data());
    lzo[n].resize(out);
    lzo_bytes += out;
  }
  std::vector<uint8_t> out(0x42000);
  auto [lzss, lzo_s] = best_pair(
      [&] {
        moxcv::DecodedEntry e;
        std::vector<uint8_t> input;
        for (int n = 0; n < moxcv::kEntryCount; ++n) moxcv::decode_entry(file, n, e, input);
      },
      [&] {
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          lzo_uint len = out.size();
          lzo1x_decompress_safe(lzo[n].data(), lzo[n].size(), out.data(), &len, nullptr);
        }
      });
  double memcpy_s = best_seconds([&] {
    for (int n = 0; n < moxcv::kEntryCount; ++n) std::memcpy(out.data(), a.entries[n].bytes.get(), a.entries[n].size);
  });
  std::printf("  (LZO1X-1 stores the same entries in %zu bytes)\n", lzo_bytes);
  row("LZSS decoding", mb / lzss, "MB/s", "lzo1x_decompress_safe", mb / lzo_s);
  row("", mb / lzss, "MB/s", "memcpy", mb / memcpy_s);
  // The chain of flag bytes: a group's flag byte lies 9 bytes after the one
  // before plus one for each match there, so within one stream each is
  // found only from the last. That chain alone, nothing decoded, bounds how
  // fast one stream can be walked by one chain of dependent loads. It is a
  // latency, not a limit on the work: two streams walked together run
  // faster (the second row), and the decoder runs well below even one
  // stream's chain, so the chain is not what holds the decoder back.
  std::vector<std::pair<const uint8_t*, size_t>> streams;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    uint32_t offset = 0;
    moxcv::EntryPlace place;
    if (moxcv::read_slot(file, n, offset, nullptr) != moxcv::Failure::none ||
        moxcv::locate_entry(file, n, offset, place, nullptr) != moxcv::Failure::none || place.declared > out.size())
      continue;
    const uint8_t* in = a.bytes.data() + place.stream_at;
    streams.emplace_back(in, moxcv::lzss_decode(in, a.bytes.size() - place.stream_at, out.data(), place.declared).consumed);
  }
  std::array<uint8_t, 256> group_bytes;
  for (int flags = 0; flags < 256; ++flags) group_bytes[flags] = static_cast<uint8_t>(17 - std::popcount(unsigned(flags)));
  double chain = best_seconds([&] {
    for (auto [in, size] : streams) {
      const uint8_t *p = in, *end = in + size;
      while (p < end) {
        if (*p == 0xFF)
          p += 9;
        else
          p += group_bytes[*p];
      }
      asm volatile("" : : "r"(p));  // (the walk is kept)
    }
  });
  row("  the chain of flag bytes alone", mb / chain, "MB/s", "lzo1x_decompress_safe", mb / lzo_s);
  // Two streams' chains walked in one loop, on one core.
  double chains = best_seconds([&] {
    for (size_t k = 0; k + 1 < streams.size(); k += 2) {
      const uint8_t *p = streams[k].first, *end_p = p + streams[k].second;
      const uint8_t *q = streams[k + 1].first, *end_q = q + streams[k + 1].second;
      while (p < end_p && q < end_q) {
        p += *p == 0xFF ? 9 : group_bytes[*p];
        q += *q == 0xFF ? 9 : group_bytes[*q];
      }
      while (p < end_p) p += *p == 0xFF ? 9 : group_bytes[*p];
      while (q < end_q) q += *q == 0xFF ? 9 : group_bytes[*q];
      asm volatile("" : : "r"(p), "r"(q));
    }
  });
  row("  two streams' chains at once", mb / chains, "MB/s", "one stream's chain", mb / chain);
  row("  LZSS decoding", mb / lzss, "MB/s", "one stream's chain", mb / chain);

  // Composition.
  auto picture = std::make_unique<moxcv::Picture>();
  double pixels = 0;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    compose(a, n, *picture);
    pixels += 512.0 * picture->height;
  }
  double comp = best_seconds([&] {
    for (int n = 0; n < moxcv::kEntryCount; ++n) compose(a, n, *picture);
  });
  row("composition", pixels / 1e6 / comp, "Mpx/s", nullptr, 0);

  // BMP writer to real files, against one write per file of the same bytes.
  std::vector<std::vector<uint8_t>> bmps(moxcv::kEntryCount);
  double bmp_bytes = 0;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    compose(a, n, *picture);
    moxcv::ByteSink sink;
    moxcv::encode_bmp(*picture, 0, sink);
    bmps[n] = std::move(sink.bytes);
    bmp_bytes += bmps[n].size();
  }
  // The conversion alone, in memory, against copying the same bytes.
  {
    moxcv::ByteSink sink;
    size_t largest = 0;
    for (const auto& b : bmps) largest = std::max(largest, b.size());
    std::vector<uint8_t> copy_to(largest);
    auto [convert, copy] = best_pair(
        [&] {
          for (int n = 0; n < moxcv::kEntryCount; ++n) {
            compose(a, n, *picture);
            sink.bytes.clear();
            moxcv::encode_bmp(*picture, 0, sink);
          }
        },
        [&] {
          for (int n = 0; n < moxcv::kEntryCount; ++n) std::memcpy(copy_to.data(), bmps[n].data(), bmps[n].size());
        });
    convert -= comp;
    row("BMP conversion (b0, memory)", bmp_bytes / 1e6 / convert, "MB/s", "memcpy of the file", bmp_bytes / 1e6 / copy);
  }
  std::string dir = scratch + "/bmp";
  fs::create_directories(dir);
  std::vector<std::string> names;
  for (int n = 0; n < moxcv::kEntryCount; ++n) names.push_back(dir + "/" + moxcv::output_name_for(n));
  moxcv::OutputFile output;
  double bmp_all = best_seconds(
                       [&] {
                         for (int n = 0; n < moxcv::kEntryCount; ++n) {
                           compose(a, n, *picture);
                           std::string name = names[n];
                           moxcv::write_bmp(*picture, 0, name, output);
                         }
                       },
                       [&] { empty_dir(dir); }) -
                   comp;
  double floor = best_seconds(
      [&] {
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          std::FILE* f = std::fopen((names[n] + "bmp").c_str(), "wb");
          std::fwrite(bmps[n].data(), 1, bmps[n].size(), f);
          std::fclose(f);
        }
      },
      [&] { empty_dir(dir); });
  row("BMP writer (b0, files)", bmp_bytes / 1e6 / bmp_all, "MB/s", "one write per file", bmp_bytes / 1e6 / floor);

  // PIC encoder in memory, against QOI on the same pictures as 24-bit RGB.
  std::vector<std::unique_ptr<moxcv::Picture>> pictures;
  std::vector<std::vector<uint8_t>> rgb(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    pictures.push_back(std::make_unique<moxcv::Picture>());
    compose(a, n, *pictures.back());
    const moxcv::Picture& p = *pictures.back();
    rgb[n].resize(3 * 512 * static_cast<size_t>(p.height));
    for (int i = 0; i < 512 * p.height; ++i) {
      uint16_t w = p.pixels[i];
      rgb[n][3 * i] = static_cast<uint8_t>((w & 31) << 3);
      rgb[n][3 * i + 1] = static_cast<uint8_t>(((w >> 5) & 31) << 3);
      rgb[n][3 * i + 2] = static_cast<uint8_t>(((w >> 10) & 31) << 3);
    }
  }
  auto copy = std::make_unique<moxcv::Picture>();
  size_t pic_bytes = 0;
  size_t qoi_bytes = 0;
  moxcv::ByteSink pic_sink;  // kept from picture to picture, as a run keeps its buffer
  auto [pic, qoi] = best_pair(
      [&] {
        pic_bytes = 0;
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          *copy = *pictures[n];
          moxcv::ByteSink& sink = pic_sink;
          sink.bytes.clear();
          moxcv::encode_pic(*copy, 0, sink);
          pic_bytes += sink.bytes.size();
        }
      },
      [&] {
        qoi_bytes = 0;
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          if (pictures[n]->height == 0) continue;
          qoi_desc desc{512, static_cast<unsigned>(pictures[n]->height), 3, QOI_SRGB};
          int len = 0;
          void* encoded = qoi_encode(rgb[n].data(), &desc, &len);
          qoi_bytes += static_cast<size_t>(len);
          std::free(encoded);
        }
      });
  double copy_s = best_seconds([&] {
    for (int n = 0; n < moxcv::kEntryCount; ++n) *copy = *pictures[n];
  });
  pic -= copy_s;
  std::printf("  (PIC files %zu bytes, QOI files %zu bytes)\n", pic_bytes, qoi_bytes);
  row("PIC encoder (p0, memory)", pixels / 1e6 / pic, "Mpx/s", "qoi_encode", pixels / 1e6 / qoi);

  if (stages_only) return;  // (PNG is slow to measure)
  // PNG, one thread, in memory, the same pixels at full and half width:
  // ours (fast and plain) against libpng at its default settings and
  // Pillow's encoder (through python3-pil, its own default settings).
  std::printf("  PNG encoders, one thread, in memory (size and time of all 435 pictures):\n");
  for (int half : {0, 1}) {
    std::vector<std::vector<uint8_t>> rows(moxcv::kEntryCount);
    const int width = half ? 256 : 512;
    for (int n = 0; n < moxcv::kEntryCount; ++n) {
      if (!half) {
        rows[n] = rgb[n];
        continue;
      }
      rows[n].resize(3 * 256 * static_cast<size_t>(pictures[n]->height));
      for (size_t i = 0; i < rows[n].size(); ++i) {
        const size_t x = i / 3 % 256, y = i / 768, c = i % 3;
        rows[n][i] = static_cast<uint8_t>((rgb[n][3 * (512 * y + 2 * x) + c] + rgb[n][3 * (512 * y + 2 * x + 1) + c]) / 2);
      }
    }
    size_t ours_bytes = 0, smallest_bytes = 0, plain_bytes = 0, lib_bytes = 0;
    auto writer_seconds = [&](auto encode, size_t& bytes) {
      return best_seconds([&] {
        bytes = 0;
        moxcv::ByteSink sink;
        for (int n = 0; n < moxcv::kEntryCount; ++n) {
          sink.bytes.clear();
          if (pictures[n]->height > 0 && encode(*pictures[n], half, sink, false)) bytes += sink.bytes.size();
        }
      });
    };
    moxcv::DeflateWork work;  // (kept from picture to picture, as the command does)
    const double ours = writer_seconds(
        [&](const moxcv::Picture& p, int32_t h, moxcv::ByteSink& sink, bool full) { return moxcv::encode_png(p, h, sink, full, work); },
        ours_bytes);
    const int keep = repeats;
    repeats = 1;  // (the zlib encoders take seconds a turn)
    const double smallest = writer_seconds(
        [&](const moxcv::Picture& p, int32_t h, moxcv::ByteSink& sink, bool full) {
          return moxcv::encode_png(p, h, sink, full, work, true);
        },
        smallest_bytes);
    const double plain = writer_seconds(
        [](const moxcv::Picture& p, int32_t h, moxcv::ByteSink& sink, bool full) { return moxcv::encode_png_plain(p, h, sink, full); },
        plain_bytes);
    const double lib = best_seconds([&] {
      lib_bytes = 0;
      for (int n = 0; n < moxcv::kEntryCount; ++n)
        if (pictures[n]->height > 0) lib_bytes += libpng_encode(rows[n].data(), width, pictures[n]->height).size();
    });
    repeats = keep;
    // Pillow, on the same rows from a file of them all.
    const std::string raw = scratch + "/rows.raw";
    {
      std::vector<uint8_t> all;
      for (int n = 0; n < moxcv::kEntryCount; ++n) all.insert(all.end(), rows[n].begin(), rows[n].end());
      moxcv_testing::write_file(raw, all);
    }
    std::string heights;
    for (int n = 0; n < moxcv::kEntryCount; ++n) heights += std::to_string(pictures[n]->height) + ",";
    const std::string script = scratch + "/pillow.py";
    const std::string text(
        "import io, sys, time\n"
        "from PIL import Image\n"
        "raw = open(sys.argv[1], 'rb').read(); w = int(sys.argv[2])\n"
        "hs = [int(h) for h in sys.argv[3].split(',') if h]\n"
        "at = 0; size = 0; t = 0.0\n"
        "for h in hs:\n"
        "    n = 3 * w * h\n"
        "    if h:\n"
        "        im = Image.frombytes('RGB', (w, h), raw[at:at + n]); b = io.BytesIO()\n"
        "        t0 = time.perf_counter(); im.save(b, 'PNG'); t += time.perf_counter() - t0; size += len(b.getvalue())\n"
        "    at += n\n"
        "print(size, t)\n");
    moxcv_testing::write_file(script, std::vector<uint8_t>(text.begin(), text.end()));
    double pillow = 0;
    size_t pillow_bytes = 0;
    const std::string command = "/usr/bin/python3 " + script + " " + raw + " " + std::to_string(width) + " " + heights;
    if (std::FILE* p = popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%zu %lf", &pillow_bytes, &pillow) != 2) pillow_bytes = 0;
      pclose(p);
    }
    auto line = [&](const char* who, size_t bytes, double seconds) {
      if (bytes == 0) {
        std::printf("    %-5s %-34s (not measured)\n", half ? "half" : "full", who);
        return;
      }
      std::printf("    %-5s %-34s %11zu bytes (%.3f of ours)  %7.3f s  %6.1f Mpx/s (ours %.2f x as fast)\n", half ? "half" : "full",
                  who, bytes, static_cast<double>(bytes) / static_cast<double>(ours_bytes), seconds,
                  pixels / (half ? 2 : 1) / 1e6 / seconds, seconds / ours);
    };
    line("ours", ours_bytes, ours);
    line("ours, --png-smallest", smallest_bytes, smallest);
    line("ours, plain form (zlib, libpng's)", plain_bytes, plain);
    line("libpng, default settings", lib_bytes, lib);
    line("Pillow, default settings", pillow_bytes, pillow);
#ifdef MOXCV_BENCH_SPNG
    {
      size_t bytes = 0;
      repeats = 1;
      const double seconds = best_seconds([&] {
        bytes = 0;
        for (int n = 0; n < moxcv::kEntryCount; ++n)
          if (pictures[n]->height > 0) bytes += spng_size(rows[n].data(), width, pictures[n]->height);
      });
      repeats = keep;
      line("libspng, default settings", bytes, seconds);
    }
#else
    line("libspng (not built: no libspng-dev)", 0, 0);
#endif
#ifdef MOXCV_BENCH_LIBDEFLATE
    {
      // Our filtered rows (the fast filter choice), deflated by libdeflate
      // at levels 1, 6 and 12; a PNG file's 57 bytes of chunks added.
      std::vector<std::vector<uint8_t>> filtered(moxcv::kEntryCount);
      const size_t line_bytes = 1 + 3 * static_cast<size_t>(width);
      for (int n = 0; n < moxcv::kEntryCount; ++n) {
        filtered[n].resize(line_bytes * static_cast<size_t>(pictures[n]->height));
        for (int y = 0; y < pictures[n]->height; ++y) {
          const uint8_t* row = rows[n].data() + 3 * static_cast<size_t>(width) * y;
          const uint8_t* above = y ? row - 3 * width : nullptr;
          uint8_t* out = filtered[n].data() + line_bytes * y;
          const moxcv::PngFilter f = moxcv::png_choose_filter(row, above, 3 * static_cast<size_t>(width));
          out[0] = static_cast<uint8_t>(f);
          moxcv::png_filter_row(f, row, above, 3 * static_cast<size_t>(width), out + 1);
        }
      }
      for (int level : {1, 6, 12}) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        std::vector<uint8_t> out(1 << 20);
        size_t bytes = 0;
        const double seconds = best_seconds([&] {
          bytes = 0;
          for (int n = 0; n < moxcv::kEntryCount; ++n)
            if (!filtered[n].empty())
              bytes += 57 + libdeflate_zlib_compress(c, filtered[n].data(), filtered[n].size(), out.data(), out.size());
        });
        libdeflate_free_compressor(c);
        const std::string who = "libdeflate " + std::to_string(level) + " (our rows, deflate only)";
        line(who.c_str(), bytes, seconds);
      }
    }
#else
    line("libdeflate (not built: no libdeflate-dev)", 0, 0);
#endif
  }

  // The whole command, and what it costs against decoding + the write floor.
  std::string run_dir = scratch + "/run";
  fs::create_directories(run_dir);
  Run baseline = run_command({moxcv}, run_dir, a.root);
  std::printf("  whole command, 435 entries (baseline RSS %ld KiB):\n", baseline.max_rss_kb);
  for (const char* flag : {"b0", "b1", "p0", "p1", "png0", "png1"}) {
    double limit = 0;
    for (const char* jobs : {"1", "2", "4", "8"}) {
      Run r = run_command(whole_command(moxcv, jobs, flag), run_dir, a.root);
      uint64_t total = 0;
      for (const auto& e : fs::directory_iterator(run_dir)) total += e.file_size();
      if (limit == 0) limit = limit_seconds(a, run_dir, scratch + "/limit");
      std::printf("    %-4s -j %s  %7.3f s  %7.1f MB of files  peak RSS %6ld KiB (+%ld KiB)  limit %.3f s: ratio %.2f\n",
                  flag, jobs, r.seconds, total / 1e6, r.max_rss_kb, r.max_rss_kb - baseline.max_rss_kb, limit,
                  r.seconds / limit);
    }
  }

  // The default job count against -j 4, one run of each in turn: the
  // median of the pairs' ratios. Runs of 60-70 ms move by more from one
  // to the next than the two differ, so a best of a few does not tell.
  constexpr int kPairs = 15;
  std::printf("  the default job count against -j 4, %d runs of each taking turns, median of the pairs' ratios:\n   ", kPairs);
  const int keep = repeats;
  repeats = 1;
  for (const char* flag : {"b0", "b1", "p0", "p1", "png0", "png1"}) {
    std::vector<double> ratios;
    for (int k = 0; k < kPairs; ++k) {
      const double four = run_command(whole_command(moxcv, "4", flag), run_dir, a.root).seconds;
      ratios.push_back(run_command(whole_command(moxcv, nullptr, flag), run_dir, a.root).seconds / four);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(" %s %.2f", flag, ratios[kPairs / 2]);
  }
  repeats = keep;
  std::printf("\n");

  // Linear in entries: the pipeline (decode, compose, b0 file) for the
  // first N entries.
  std::printf("  decode + compose + write b0, first N entries:\n");
  for (int count : {1, 10, 100, 435}) {
    double s = best_seconds(
        [&] {
      moxcv::DecodedEntry e;
      std::vector<uint8_t> input;
      for (int n = 0; n < count; ++n) {
        moxcv::decode_entry(file, n, e, input);
        compose(a, n, *picture);
        std::string name = names[n];
        moxcv::write_bmp(*picture, 0, name, output);
      }
    },
        [&] { empty_dir(dir); });
    std::printf("    %3d  %8.4f s  %6.3f ms/entry\n", count, s, 1000 * s / count);
  }
}

// Damaged and hostile archives through the whole command, against the flat
// archive's b0 run: what one entry and what a whole run may cost.
void bench_hostile(const std::string& moxcv, const std::string& flat_root, const std::string& scratch) {
  std::printf("hostile archives, whole command d * FLAG at -j 1 and the default (the flat archive's run for scale):\n");
  std::string run_dir = scratch + "/hostile-run";
  fs::create_directories(run_dir);
  Run baseline = run_command({moxcv}, run_dir, flat_root);
  struct Call {
    const char* flag;
    const char* jobs;  // "" for the default
    double flat_seconds = 0;
  } calls[] = {{"b0", "1"}, {"p0", "1"}, {"b0", ""}, {"p0", ""}};
  auto argv_for = [&](const Call& c) {
    std::vector<std::string> argv = {moxcv};
    if (*c.jobs) argv.insert(argv.end(), {"-j", c.jobs});
    argv.insert(argv.end(), {"d", "*", c.flag});
    return argv;
  };
  for (Call& c : calls) {
    Run flat = run_command(argv_for(c), run_dir, flat_root);
    c.flat_seconds = flat.seconds;
    std::printf("  %-44s %-3s -j %-2s %8.3f s  peak RSS +%ld KiB\n", "flat sample archive", c.flag, *c.jobs ? c.jobs : "d",
                flat.seconds, flat.max_rss_kb - baseline.max_rss_kb);
  }

  const std::vector<moxcv_testing::CostlyArchive> cases = moxcv_testing::costly_archives();
  for (const moxcv_testing::CostlyArchive& c : cases) {
    std::string root = scratch + "/hostile";
    fs::create_directories(root + "/mox");
    moxcv_testing::write_file(root + "/mox/pic.pak", c.archive);
    for (const Call& call : calls) {
      Run r = run_command(argv_for(call), run_dir, root);
      std::printf("  %-44s %-3s -j %-2s %8.3f s  peak RSS +%ld KiB  %.1f x the flat run, %.2f ms an entry\n", c.what.c_str(),
                  call.flag, *call.jobs ? call.jobs : "d", r.seconds, r.max_rss_kb - baseline.max_rss_kb,
                  r.seconds / call.flat_seconds, 1000 * r.seconds / 435);
    }
  }
  // A sparse file of 4 GiB whose every slot declares 0xFFFFFFFE bytes.
  std::string root = scratch + "/sparse";
  fs::create_directories(root + "/mox");
  {
    std::vector<uint8_t> head(4 * 435 + 4);
    for (int n = 0; n < 435; ++n) moxcv_testing::put_u32le_at(head, 4 * n, 4 * 435);
    moxcv_testing::put_u32le_at(head, 4 * 435, 0xFFFFFFFE);
    moxcv_testing::write_file(root + "/mox/pic.pak", head);
    if (truncate((root + "/mox/pic.pak").c_str(), static_cast<off_t>(head.size()) + (off_t{1} << 32)) != 0) return;
  }
  Run r = run_command({moxcv, "d", "*", "b0"}, run_dir, root);
  std::printf("  %-44s %8.3f s  peak RSS +%ld KiB\n", "sparse 4 GiB, declared size 0xFFFFFFFE", r.seconds,
              r.max_rss_kb - baseline.max_rss_kb);
}

// The least a folder replace can cost with zlib's inflate: every PNG file
// of the folder read and inflated, nothing else, on moxpak's own threads;
// then the archive copied to a new file, one buffer at a time, as replace
// writes it. Seconds of each, timed in this process.
struct EditFloor {
  double inflate_s = 0, copy_s = 0;
};

EditFloor edit_floor(const std::string& pics, const std::string& pak, const std::string& run_dir) {
  EditFloor f;
  struct Buffers {
    std::vector<uint8_t> file, idat, rows = std::vector<uint8_t>(256 * (1 + 512 * 3));
  };
  const int32_t jobs = moxcv::pak_jobs();
  std::vector<Buffers> buffers(static_cast<size_t>(jobs));
  auto inflate_file = [&](int32_t n, int32_t worker) {
    Buffers& b = buffers[static_cast<size_t>(worker)];
    char name[32];
    std::snprintf(name, sizeof name, "/mox%03d.png", n);
    if (!moxcv_testing::read_file(pics + name, b.file)) return true;
    b.idat.clear();
    for (size_t at = 8; at + 12 <= b.file.size();) {
      const uint32_t length = uint32_t{b.file[at]} << 24 | b.file[at + 1] << 16 | b.file[at + 2] << 8 | b.file[at + 3];
      if (length > b.file.size() - at - 12) break;
      if (std::memcmp(&b.file[at + 4], "IDAT", 4) == 0) b.idat.insert(b.idat.end(), &b.file[at + 8], &b.file[at + 8] + length);
      at += 12 + size_t{length};
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return true;
    z.next_in = b.idat.data();
    z.avail_in = static_cast<uInt>(b.idat.size());
    z.next_out = b.rows.data();
    z.avail_out = static_cast<uInt>(b.rows.size());
    inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  moxcv::pak_for_each(moxcv::kEntryCount, jobs, inflate_file);
  f.inflate_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  empty_dir(run_dir);
  start = std::chrono::steady_clock::now();
  const int in = open(pak.c_str(), O_RDONLY), out = open((run_dir + "/.new.pak.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  std::vector<uint8_t> buffer(1u << 20);
  for (off_t at = 0; in >= 0 && out >= 0;) {
    const ssize_t got = pread(in, buffer.data(), buffer.size(), at);
    if (got <= 0 || write(out, buffer.data(), static_cast<size_t>(got)) != got) break;
    at += got;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  std::rename((run_dir + "/.new.pak.tmp").c_str(), (run_dir + "/new.pak").c_str());
  f.copy_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

// The edit loop against a whole `moxcv d '*' b0` run (default jobs) on the
// same archive, run in turns: one changed picture put back from a folder of 435 PNG
// files, the folder of 435 entry files built back, and one picture put back
// into a sparse archive of 256 MiB whose slots declare what their zeros
// decode to.
void bench_edit(const std::string& moxcv, const std::string& moxpak, const Archive& a, const std::string& scratch) {
  const std::string pics = scratch + "/" + a.name + "-pics", bins = scratch + "/" + a.name + "-bins";
  const std::string run_dir = scratch + "/edit-run", pak = a.root + "/mox/pic.pak";
  auto quiet = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  fs::create_directories(pics);
  quiet(moxcv + " -q -f png -o " + pics + " " + a.root + " '*' b0");
  quiet(moxcv + " -q -o " + pics + " " + a.root + " 42 b0");
  {
    std::vector<uint8_t> bmp;
    moxcv_testing::read_file(pics + "/mox042.bmp", bmp);
    // A stroke of 40 pixels across the middle row, from column 100: where
    // the picture shows page pixels (its bottom row is margin, and an edit
    // there leaves the archive as it is).
    const int32_t rows = std::abs(static_cast<int32_t>(moxcv::load_u32le(bmp.data() + 22)));
    const size_t from = 54 + static_cast<size_t>(rows / 2) * 512 * 3 + 100 * 3;
    for (size_t i = from; i < bmp.size() && i < from + 3 * 40; ++i) bmp[i] ^= 0x80;
    moxcv_testing::write_file(pics + "/mox042.bmp", bmp);
    fs::remove(pics + "/mox042.png");
  }
  quiet(moxpak + " extract " + pak + " '*' " + bins);
  {
    // The timed replace must change one entry, not only write the archive again.
    std::string said;
    if (std::FILE* p = popen((moxpak + " replace --dry-run " + pak + " " + pics + " new.pak 2>/dev/null").c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, p)) said += line;
      pclose(p);
    }
    if (said.find("1 of 435 pictures changed") == std::string::npos)
      std::printf("  %s: the edited picture does not change the archive: %s", a.name.c_str(), said.c_str());
  }
  // Taking turns, a round at a time, and the median of each round's
  // ratio: the whole run's time drifts by half from one minute to the next
  // on a shared machine (the files written before are still being flushed).
  const int rounds = repeats;
  repeats = 1;
  std::vector<double> whole_s, folder_s, build_s, folder_ratio, build_ratio, inflate_ratio, copy_ratio;
  long folder_kb = 0, build_kb = 0;
  for (int r = 0; r < rounds; ++r) {
    const Run whole = run_command({moxcv, "d", "*", "b0"}, run_dir, a.root);
    const Run folder = run_command({moxpak, "replace", pak, pics, "new.pak"}, run_dir, a.root);
    const Run build = run_command({moxpak, "build", "new.pak", bins}, run_dir, a.root);
    whole_s.push_back(whole.seconds);
    folder_s.push_back(folder.seconds);
    build_s.push_back(build.seconds);
    folder_ratio.push_back(folder.seconds / whole.seconds);
    build_ratio.push_back(build.seconds / whole.seconds);
    const EditFloor floor = edit_floor(pics, pak, run_dir);
    inflate_ratio.push_back(floor.inflate_s / whole.seconds);
    copy_ratio.push_back(floor.copy_s / whole.seconds);
    folder_kb = std::max(folder_kb, folder.max_rss_kb);
    build_kb = std::max(build_kb, build.max_rss_kb);
  }
  repeats = rounds;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("  %s (medians of %d rounds): moxcv d * b0 %.3f s; replace from a folder of 435 PNG (one changed) %.3f s "
              "= %.2f x (goal 1.5), %+ld KiB; build from 435 entry files %.3f s = %.2f x (goal 2), %+ld KiB\n",
              a.name.c_str(), rounds, median(whole_s), median(folder_s), median(folder_ratio), folder_kb,
              median(build_s), median(build_ratio), build_kb);
  std::printf("    the floor of that replace: zlib's inflate of the 435 PNG files alone, on moxpak's threads, %.2f x; "
              "the archive copied to a new file %.2f x\n",
              median(inflate_ratio), median(copy_ratio));
}

void bench_sparse_replace(const std::string& moxcv, const std::string& moxpak, const std::string& scratch) {
  const std::string root = scratch + "/sparse-edit", pak = root + "/mox/pic.pak", run_dir = scratch + "/edit-run";
  fs::create_directories(root + "/mox");
  const uint64_t size = uint64_t{256} << 20, each = (size - 4 * 435) / 435;
  std::vector<uint8_t> index(4 * 435);
  for (int n = 0; n < 435; ++n) moxcv_testing::put_u32le_at(index, 4 * n, static_cast<uint32_t>(4 * 435 + n * each));
  moxcv_testing::write_file(pak, index);
  if (truncate(pak.c_str(), static_cast<off_t>(size)) != 0) return;
  if (std::FILE* f = std::fopen(pak.c_str(), "r+b")) {
    for (int n = 0; n < 435; ++n) {
      uint8_t declared[4];
      moxcv::store_u32le(declared, static_cast<uint32_t>(each * 24 / 17 - 4096));
      std::fseek(f, static_cast<long>(4 * 435 + n * each), SEEK_SET);
      std::fwrite(declared, 1, 4, f);
    }
    std::fclose(f);
  }
  const std::string picture = scratch + "/sparse-edit.bmp";
  std::system((moxcv + " -q -o " + scratch + " " + root + " 5 b0 >/dev/null 2>&1").c_str());
  std::vector<uint8_t> bmp;
  moxcv_testing::read_file(scratch + "/mox005.bmp", bmp);
  if (bmp.size() > 100) bmp[60] ^= 0x80;
  moxcv_testing::write_file(picture, bmp);
  const Run whole = run_command({moxcv, "d", "*", "b0"}, run_dir, root);
  const Run one = run_command({moxpak, "replace", pak, "5", picture, "new.pak"}, run_dir, root);
  std::printf("  sparse 256 MiB: moxcv d * b0 %.3f s; replace one picture %.3f s = %.2f x (goal 3), %+ld KiB\n",
              whole.seconds, one.seconds, one.seconds / whole.seconds, one.max_rss_kb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: moxcv_bench MOXCV_BINARY [REPEATS] [--stages | --hostile | --edit MOXPAK_BINARY]\n");
    return 2;
  }
  std::string moxcv = fs::absolute(argv[1]).string();
  if (argc > 2) repeats = std::max(1, std::atoi(argv[2]));
  stages_only = argc > 3 && std::strcmp(argv[3], "--stages") == 0;
  const bool hostile_only = argc > 3 && std::strcmp(argv[3], "--hostile") == 0;
  const bool edit_only = argc > 4 && std::strcmp(argv[3], "--edit") == 0;
  if (lzo_init() != LZO_E_OK) return 1;
  char tmpl[] = "/tmp/moxcv-bench-XXXXXX";
  std::string scratch = mkdtemp(tmpl);
  std::printf("moxcv benchmark, best of %d\n", repeats);
  if (edit_only) {
    const std::string moxpak = fs::absolute(argv[4]).string();
    std::printf("the edit loop, against a whole moxcv run (peak RSS above none: the figures are the whole process):\n");
    for (bool busy : {false, true})
      bench_edit(moxcv, moxpak, make_archive(busy ? "busy" : "flat", busy ? moxcv_tools::Look::busy : moxcv_tools::Look::flat, scratch),
                 scratch);
    bench_sparse_replace(moxcv, moxpak, scratch);
    fs::remove_all(scratch);
    return 0;
  }
  const std::pair<const char*, moxcv_tools::Look> looks[] = {
      {"flat", moxcv_tools::Look::flat}, {"busy", moxcv_tools::Look::busy}, {"photo", moxcv_tools::Look::photo}};
  for (const auto& [name, look] : looks) {
    if (hostile_only && look != moxcv_tools::Look::flat) continue;
    Archive a = make_archive(name, look, scratch);
    if (!hostile_only) bench_archive(a, moxcv, scratch + "/" + a.name + "-work");
  }
  if (!stages_only) bench_hostile(moxcv, scratch + "/flat", scratch);
  fs::remove_all(scratch);
  return 0;
}
