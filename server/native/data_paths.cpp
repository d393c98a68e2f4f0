#include "server/native/data_paths.h"

#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/wire.h"

namespace varnix {

char data_dir[PATH_CAP] = "./";
char description_strings[NUM_DESC_STRINGS][DESC_STRING_CAP] = {};

void data_paths_reset() {
  std::snprintf(data_dir, sizeof data_dir, "%s", "./");
  std::memset(description_strings, 0, sizeof description_strings);
}

void get_set_data_dir(char* buffer, int mode) {
  if (mode == 0) {
    std::snprintf(buffer, PATH_CAP, "%s", data_dir);
  } else if (mode == 1) {
    char expanded[PATH_CAP];
    int n = expand_file_name(buffer, static_cast<int>(strnlen(buffer, PATH_CAP - 1)), expanded, PATH_CAP);
    std::snprintf(data_dir, sizeof data_dir, "%s", n >= 0 ? expanded : buffer);
  }
}

int make_data_path(char* name) {
  int len = static_cast<int>(strnlen(name, PATH_CAP - 1));
  char full[PATH_CAP];
  int n = expand_file_name(name, len, full, PATH_CAP);
  if (n > len) {
    std::memcpy(name, full, static_cast<size_t>(n) + 1);
    return 0;
  }
  // A drive letter, or on this platform a leading "/", makes the name absolute.
  if ((len >= 2 && name[1] == ':') || name[0] == '/') return 0;
  int need = std::snprintf(full, sizeof full, "%s/%.*s", data_dir, len, name);
  if (need < 0 || need >= PATH_CAP) return -1;
  std::memcpy(name, full, static_cast<size_t>(need) + 1);
  return 0;
}

void desc_string(char* text, int kind, int index, int mode) {
  int entry;
  if (kind == 0) {
    entry = index;
    if (entry < 0 || entry > 9) return;
  } else if (kind == 1 || kind == 2 || kind == 4) {
    entry = 10 + index;
    if (index < 0 || entry >= NUM_DESC_STRINGS) return;
  } else if (kind == 3) {
    entry = NUM_DESC_STRINGS - 1;
  } else {
    return;
  }
  if (mode == 1) {
    std::snprintf(description_strings[entry], DESC_STRING_CAP, "%.81s", text);
  } else if (mode == 0) {
    std::memcpy(text, description_strings[entry], DESC_STRING_CAP);
  }
}

void set_file_path() {
  char buffer[PATH_CAP] = {};
  int len = 0;
  if (ccrstr(client_connection, 1, buffer, PATH_CAP - 1, &len) < 0) return;
  buffer[len] = '\0';
  get_set_data_dir(buffer, 1);
}

void send_strings() {
  for (int i = 0; i < NUM_DESC_STRINGS; ++i) {
    int len = static_cast<int>(strnlen(description_strings[i], DESC_STRING_CAP));
    if (len > 0) {
      if (ccsint(client_connection, 1) < 0) return;
      if (ccsstr(client_connection, description_strings[i], len) < 0) return;
    } else if (ccsint(client_connection, 0) < 0) {
      return;
    }
  }
}

}  // namespace varnix
