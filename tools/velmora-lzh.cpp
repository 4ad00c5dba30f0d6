// velmora-lzh: compresses or expands one file with the mailbox's LZH coder, so that a sysop can
// look into forward fragments and tests can drive the coder from outside.
//
//   velmora-lzh c IN OUT           compress IN into OUT
//   velmora-lzh d [-o N] IN OUT    expand IN (compressed data from byte N on) into OUT
//
// Exit status 0 on success, 1 with a one-line reason on standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forward/lzh.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: velmora-lzh c IN OUT | velmora-lzh d [-o OFFSET] IN OUT\n");
  return 1;
}

bool parse_offset(const char* s, long& out) {
  if (!*s) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  char mode = 0;
  long offset = 0;
  const char* files[2] = {};
  int nfiles = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o") {
      if (i + 1 >= argc || !parse_offset(argv[i + 1], offset)) return usage();
      ++i;
    } else if (a.rfind("-o", 0) == 0 && a.size() > 2) {
      if (!parse_offset(argv[i] + 2, offset)) return usage();
    } else if (!mode && (a == "c" || a == "d")) {
      mode = a[0];
    } else if (nfiles < 2 && !a.empty() && a[0] != '-') {
      files[nfiles++] = argv[i];
    } else {
      return usage();
    }
  }
  if (!mode || nfiles != 2) return usage();
  if (mode == 'c' && offset != 0) return usage();

  lzh_t coder;
  if (!lzh_create(&coder, nullptr) || coder.error) {
    std::fprintf(stderr, "velmora-lzh: cannot allocate the coder\n");
    return 1;
  }
  int r = mode == 'c' ? lzh_compress(&coder, files[0], files[1])
                      : lzh_expand(&coder, files[0], files[1], offset);
  lzh_result why = coder.result;
  lzh_destroy(&coder, false);
  if (r != 0) {
    const char* which = files[0];
    if (why == lzh_result::write_error) which = files[1];
    if (why == lzh_result::open_failed) {
      // The coder opens the input first; when that one opens, the output was the failure.
      if (FILE* f = std::fopen(files[0], "rb")) {
        std::fclose(f);
        which = files[1];
      }
    }
    std::fprintf(stderr, "velmora-lzh: %s: %s\n", which, lzh_result_text(why));
    return 1;
  }
  return 0;
}
