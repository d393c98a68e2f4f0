#include "server/derived/match_check.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"

namespace varnix {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

MatchHead read_match_head(const char* path) {
  MatchHead h;
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) {
    std::printf("Trouble opening the periodic match file \n");
    h.open_error = 1;
    return h;
  }
  // Only the first three characters of the word count; the width keeps a long word in
  // its buffer.
  char word[256] = {};
  if (std::fscanf(f.get(), "%255s", word) != 1) {
    std::printf("Trouble reading the periodic match file, type\n");
    h.read_error = 1;
    return h;
  }
  if (std::strncmp(word, "rot", 3) == 0) {
    h.kind = 1;
    if (std::fscanf(f.get(), "%f", &h.rotation) != 1) {
      std::printf("Trouble reading the periodic match file rotate delta\n");
      h.read_error = 1;
      h.rotation = 0.0f;
    }
  } else if (std::strncmp(word, "tra", 3) == 0) {
    h.kind = 2;
    float d[3] = {};
    const int n = std::fscanf(f.get(), "%f%f%f", &d[0], &d[1], &d[2]);
    if (n < 3) {
      std::printf("Trouble reading the periodic match file translate deltas\n");
      h.read_error = 1;
    }
    // Deltas that were read are sent; the others stay 0.
    for (int i = 0; i < 3 && i < n; ++i) h.delta[i] = d[i];
  } else {
    h.unknown_kind = 1;
  }
  return h;
}

void check_periodic_match_file() {
  const int c = client_connection;
  char name[PATH_CAP] = {};
  int len = 0;
  // A name longer than the room is read off the link and counts as a file that cannot be
  // opened.
  const bool name_ok = ccrstr(c, 1, name, PATH_CAP - 1, &len) == 0 && len >= 0 && len < PATH_CAP;
  name[name_ok ? len : 0] = '\0';
  int expected = 0;
  ccrint(c, 1, &expected);
  for (int i = 0; i < 4; ++i) {
    float unused = 0.0f;
    ccrflt(c, 1, &unused);
  }
  MatchHead h;
  if (!name_ok) {
    std::printf("Trouble opening the periodic match file \n");
    h.open_error = 1;
  } else {
    if (name[0] != '/') make_data_path(name);
    h = read_match_head(name);
  }
  const int mismatch = h.open_error == 0 && h.read_error == 0 && h.kind != expected ? 1 : 0;
  for (int x : {h.open_error, h.read_error, h.unknown_kind, mismatch, h.kind}) ccsint(c, x);
  for (float x : {h.delta[0], h.delta[1], h.delta[2], h.rotation}) ccsflt(c, x);
}

}  // namespace varnix
