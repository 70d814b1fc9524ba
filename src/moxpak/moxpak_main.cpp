// moxpak as a process: its commands, usage and help, and standard output
// checked at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "moxpak/moxpak_main.h"
#include "moxpak/pak_commands.h"
#include "standard_descriptors.h"
#include "writers/unfinished_file.h"

namespace {

// Printed with fputs, so a percent sign added here would need no escaping. The entry limits appear
// as plain text and must be kept in step with parse_entry.
const char kUsage[] =
    "Usage: moxpak list [--json] ARCHIVE\n"
    "       moxpak extract ARCHIVE ENTRY|'*' [DIR]\n"
    "       moxpak build OUTPUT DIR|ENTRY-FILE...\n"
    "       moxpak replace [--dry-run] [--mask MASKS] ARCHIVE DIR OUTPUT\n"
    "       moxpak replace [--dry-run] [--mask MASKS] ARCHIVE ENTRY PICTURE OUTPUT\n"
    "       moxpak gallery ARCHIVE DIR\n"
    "Lists, extracts, builds and edits pic.pak picture archives.\n"
    "\n"
    "  list      one line per slot: offset, fill bytes, declared and stored size,\n"
    "            the slot it shares its entry with, kind, picture size, tile records\n"
    "            (--json: an array of one object a slot, with those fields)\n"
    "  extract   the decoded entries as moxNNN.bin (into DIR, default the current\n"
    "            directory), each exactly its declared size\n"
    "  build     an archive from 435 decoded entry files, slot n from the n-th, or\n"
    "            from DIR's mox000.bin to mox434.bin (as extract writes them);\n"
    "            entries with the same bytes are stored once, their slots sharing it\n"
    "  replace   puts the edited pictures of DIR (moxNNN.png, .bmp or .pic, as\n"
    "            moxcv -f png, b0 or p0 names them) back into their entries, or\n"
    "            PICTURE into ENTRY, and writes the archive to OUTPUT, which may be\n"
    "            ARCHIVE itself; pictures are full width (512), PNG of any kind,\n"
    "            BMP of 1 to 32 bits or PIC; --dry-run: everything but the write;\n"
    "            --mask MASKS: for each picture put back, MASKS/moxNNN-mask.png shows\n"
    "            what became of its pixels: green stored, red dropped, yellow lost\n"
    "            to another place showing the same page pixel, magenta unedited but\n"
    "            changed with a page pixel edited elsewhere, black as it was\n"
    "  gallery   DIR/index.html, a page that shows every slot (number, kind, size,\n"
    "            records, sharing, or why it is damaged) beside a half-width PNG\n"
    "            thumbnail of its picture; it opens from disk in any browser\n"
    "\n"
    "ENTRY is 0 to 434. Files are written whole through a temporary name and never\n"
    "rewritten in place, so a failure leaves every file as it was (an OUTPUT with\n"
    "other hard links is replaced: the other names keep the old file).\n"
    "\n"
    "  -h, --help     display this help and exit (after a command too)\n"
    "  -V, --version  output version information and exit\n";

// 0..434 in decimal, nothing else; '*' (if allowed) is -1.
bool parse_entry(const char* text, bool star, int32_t& entry) {
  // The star is matched before the digits, and -1 cannot clash with a typed number, as a minus
  // sign is refused below. On a false return, entry keeps its old value.
  if (star && std::strcmp(text, "*") == 0) {
    entry = -1;
    return true;
  }
  int32_t v = 0;
  // Three characters at most hold v to 999, so the sum below cannot overflow. Leading zeros count
  // towards the three: "007" gives 7, but "0007" is refused.
  if (!*text || std::strlen(text) > 3) return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v > 434) return false;
  entry = v;
  return true;
}

// The error_code form does not throw on a system error: a path that is missing or cannot be
// examined simply counts as no folder.
bool is_folder(const char* path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Returns the exit status as well as printing, so that a caller can write the refusal and its
// return as one statement. The text goes to standard error, leaving standard output to results.
int usage_error(const char* what) {
  std::fprintf(stderr, "moxpak: %s\nTry 'moxpak --help' for more information.\n", what);
  return 1;
}

// Picks the command and checks the shape of its arguments, then hands over to the pak_ function,
// whose result becomes the exit status. It returns rather than exits, because moxpak_main still
// has to check standard output afterwards.
int run(int argc, char** argv) {
  const moxcv::PakOutput io{stdout, stderr};
  // Must come before argv[1] is read: with no arguments that pointer is null.
  if (argc < 2) return usage_error("missing command (list, extract, build, replace or gallery)");
  const char* command = argv[1];
  if (!std::strcmp(command, "-h") || !std::strcmp(command, "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!std::strcmp(command, "-V") || !std::strcmp(command, "--version")) {
    std::printf("moxpak %s\n", MOXCV_VERSION);
    return 0;
  }
  const int args = argc - 2;
  char** arg = argv + 2;
  int32_t entry = 0;
  // Shared by the refusals that quote an argument. Each quotes at most 40 characters (%.40s), so a
  // very long argument cannot push the rest of the sentence out of the 160 bytes.
  char message[160];
  // -h or --help after a command, up to a "--", shows the usage too.
  for (int i = 0; i < args && std::strcmp(arg[i], "--") != 0; ++i)
    if (!std::strcmp(arg[i], "-h") || !std::strcmp(arg[i], "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  // An empty name is no file or folder; the system would take it for none,
  // or (as a folder) for the current one. (An empty --mask value is said by
  // replace, with the option.)
  for (int i = 0; i < args; ++i)
    if (!*arg[i] && !(i > 0 && !std::strcmp(arg[i - 1], "--mask")))
      return usage_error("an empty argument names no file or folder");
  if (!std::strcmp(command, "list")) {
    // --json before or after ARCHIVE; "--" ends the options.
    bool json = false, options = true;
    // Null until a name is met, so it also tells a second name (refused in the loop) from none at
    // all (refused after it).
    const char* archive = nullptr;
    for (int i = 0; i < args; ++i) {
      if (options && !std::strcmp(arg[i], "--json")) {
        json = true;
      } else if (options && !std::strcmp(arg[i], "--")) {
        // From here on a name that begins with a dash is taken as the archive, even one spelled
        // --json. A lone "-" counts as a name either way, since the option test wants a second
        // character.
        options = false;
      } else if (options && arg[i][0] == '-' && arg[i][1] != 0) {
        std::snprintf(message, sizeof message, "list: unknown option '%.40s'", arg[i]);
        return usage_error(message);
      } else if (archive) {
        return usage_error("list takes one ARCHIVE (and --json)");
      } else {
        archive = arg[i];
      }
    }
    if (!archive) return usage_error("list takes one ARCHIVE (and --json)");
    return moxcv::pak_list(archive, json, io);
  }
  if (!std::strcmp(command, "extract")) {
    if (args < 2 || args > 3) return usage_error("extract takes ARCHIVE, ENTRY or '*', and an optional DIR");
    // With the star allowed, entry may come back as -1, which is passed on to pak_extract to mean
    // all entries. A DIR left out is passed on as null.
    if (!parse_entry(arg[1], true, entry)) {
      std::snprintf(message, sizeof message, "entry must be 0 to 434 or '*', not '%.40s'", arg[1]);
      return usage_error(message);
    }
    return moxcv::pak_extract(arg[0], entry, args == 3 ? arg[2] : nullptr, io);
  }
  if (!std::strcmp(command, "build")) {
    if (args < 2) return usage_error("build takes OUTPUT and a folder of entry files or 435 entry files");
    // Only the minimum is checked here: whether one argument is a folder, and whether the files
    // number 435, is settled by pak_build.
    return moxcv::pak_build(arg[0], arg + 1, args - 1, io);
  }
  if (!std::strcmp(command, "replace")) {
    // --dry-run and --mask anywhere among the arguments; "--" ends the
    // options.
    const char* rest[4];
    // How many of rest are filled; the slots past it are uninitialised. The test for 4 comes
    // before the store, so a fifth name is refused instead of written past the end.
    int count = 0;
    bool options = true;
    moxcv::ReplaceOptions how;
    for (int i = 0; i < args; ++i) {
      if (options && !std::strcmp(arg[i], "--dry-run")) {
        how.dry_run = true;
      } else if (options && !std::strcmp(arg[i], "--mask")) {
        if (i + 1 == args) return usage_error("replace: --mask needs the folder the masks go into");
        // The next argument is consumed whatever it looks like, so in "--mask --dry-run" the
        // second word is the folder's name and the run is not a dry one.
        how.mask_dir = arg[++i];
      } else if (options && !std::strncmp(arg[i], "--mask=", 7)) {
        // 7 is the length of "--mask=", so the value starts right after the sign. It points into
        // argv, as the other names do, and nothing is copied.
        how.mask_dir = arg[i] + 7;
      } else if (options && !std::strcmp(arg[i], "--")) {
        options = false;
      } else if (options && arg[i][0] == '-' && arg[i][1] != 0) {
        std::snprintf(message, sizeof message, "replace: unknown option '%.40s'", arg[i]);
        return usage_error(message);
      } else if (count == 4) {
        return usage_error("replace takes ARCHIVE, DIR and OUTPUT, or ARCHIVE, ENTRY, PICTURE and OUTPUT");
      } else {
        rest[count++] = arg[i];
      }
    }
    // Three names with a number in the middle, as in "replace a.pak 12 out.pak", most likely lack
    // the picture or the output, so this is refused rather than read as a folder called 12. If
    // such a folder does exist, the folder form goes ahead.
    if (count == 3 && parse_entry(rest[1], false, entry) && !is_folder(rest[1]))
      return usage_error("replace takes ARCHIVE, ENTRY, PICTURE and OUTPUT (or ARCHIVE, DIR and OUTPUT)");
    // Catches both "--mask=" and an empty word after --mask; the check for empty arguments above
    // lets these through so that the message can name the option.
    if (how.mask_dir && !*how.mask_dir) return usage_error("replace: --mask needs the folder the masks go into");
    // The number of names alone chooses the form: three for a folder of pictures, four for a
    // single entry, and no other count passes.
    if (count == 3) return moxcv::pak_replace_folder(rest[0], rest[1], rest[2], how, io);
    if (count != 4) return usage_error("replace takes ARCHIVE, DIR and OUTPUT, or ARCHIVE, ENTRY, PICTURE and OUTPUT");
    if (!parse_entry(rest[1], false, entry)) {
      std::snprintf(message, sizeof message, "entry must be 0 to 434, not '%.40s'", rest[1]);
      return usage_error(message);
    }
    return moxcv::pak_replace(rest[0], entry, rest[2], rest[3], how, io);
  }
  if (!std::strcmp(command, "gallery")) {
    if (args != 2) return usage_error("gallery takes ARCHIVE and DIR");
    return moxcv::pak_gallery(arg[0], arg[1], io);
  }
  // Reached only when no command matched, as each branch above returns.
  std::snprintf(message, sizeof message, "unknown command '%.40s' (list, extract, build, replace or gallery)", command);
  return usage_error(message);
}

}  // namespace

// Memory so short that not even the exception saying so can be made: the
// unfinished file goes, as on an interrupt, and the command fails.
[[noreturn]] static void out_of_memory_at_all() {
  moxcv::unfinished_remove();
  std::fputs("moxpak: memory ran out\n", stderr);
  // Ends the process without destructors or exit handlers, which might need memory, and without
  // flushing standard output. A terminate handler must not return to its caller.
  std::_Exit(1);
}

namespace moxcv {

// Sets the process up before run can open a file, and has the last word on the exit status.
int moxpak_main(int argc, char** argv) {
  // Comes first because on POSIX systems a newly opened file takes the lowest free descriptor:
  // with standard output closed, an archive could become descriptor 1 and receive the printed
  // text.
  if (!moxcv::open_standard_descriptors()) {
    std::fputs("moxpak: standard input, output or error is closed and cannot be opened on /dev/null\n", stderr);
    return 1;
  }
  std::set_terminate(out_of_memory_at_all);
  moxcv::unfinished_catch_signals();
  int status = run(argc, argv);
  // Output is buffered, so a full disk may show only at this flush; ferror adds a write that
  // failed earlier. Either one turns a status of 0 into 1, so a cut listing does not pass for a
  // whole one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "moxpak: write error on standard output\n");
    return 1;
  }
  return status;
}

}  // namespace moxcv
