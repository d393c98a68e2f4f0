// Element sets of an Abaqus model: from the set records of the results file (release 5.59
// on; the model scan kept them) or from the "E L E M E N T   S E T S" table of the ".dat"
// listing (older releases), page breaks and continuation lines included.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/utils.h"
#include "server/native/data_files.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_model.h"

namespace varnix {

namespace {

constexpr int kLineCap = 133;
constexpr int kNameColumn = 9;
constexpr int kNameWidth = 10;
constexpr int kFirstMember = 28;
constexpr int kFieldWidth = 8;
constexpr int kFieldsPerLine = 12;
constexpr int kPageHeaderLines = 5;

// One line of at most 133 characters, without its line end (the rest of a longer line is
// passed over). false at the end of the file.
bool read_line(std::FILE* f, char line[kLineCap + 1]) {
  int n = 0;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c != '\r' && n < kLineCap) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  return any;
}

bool empty_line(const char* line) { return line[0] == '\0'; }
bool ends_listing(const char* line) {
  return std::strstr(line, "N O D E ") != nullptr || std::strstr(line, "R E S T A R T") != nullptr;
}

// The member field k of a line (0 when the line is shorter or the field is not a number).
int field(const char* line, int k) {
  const int from = kFirstMember + k * kFieldWidth;
  const int len = static_cast<int>(std::strlen(line));
  if (from >= len) return 0;
  char buf[kFieldWidth + 1] = {};
  std::memcpy(buf, line + from, static_cast<size_t>(std::min(kFieldWidth, len - from)));
  return std::atoi(buf);
}

// The next line that holds something, passing over page breaks (a line starting with '1'
// and the five heading lines after it). false at the end of the file.
bool next_content_line(std::FILE* f, char line[kLineCap + 1]) {
  for (;;) {
    if (!read_line(f, line)) return false;
    if (empty_line(line)) continue;
    if (line[0] != '1') return true;
    for (int k = 0; k < kPageHeaderLines; ++k)
      if (!read_line(f, line)) return false;
  }
}

// Adds up to 12 members of a line to the set; false when a field below 1 ended the set.
bool add_members(const char* line, AbaqusElemSet& set) {
  for (int k = 0; k < kFieldsPerLine; ++k) {
    const int v = field(line, k);
    if (v < 1) return false;
    set.members.push_back(v);
  }
  return true;
}

void no_sets_message() {
  std::fputs("\n", stderr);
  std::fputs("-----------------------------------------\n", stderr);
  std::fputs("No element sets found in .dat file.\n", stderr);
  std::fputs("Will place all elements in one part\n", stderr);
  std::fputs("\n", stderr);
  std::fputs("  Use the *PREPRINT,MODEL=YES option to\n", stderr);
  std::fputs("  get element sets in the .dat file.\n", stderr);
  std::fputs("-----------------------------------------\n", stderr);
  std::fputs("\n", stderr);
}

}  // namespace

int abaqus_fil_element_sets() {
  AbaqusModel& m = abaqus_model;
  AbaqusElemSets& sets = abaqus_elem_sets;
  if (m.fil_sets_bad) return 2;
  try {
    sets.sets = std::move(m.fil_sets);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  m.fil_sets.clear();
  sets.count = static_cast<int>(sets.sets.size());
  return sets.count > 0 ? 0 : 1;
}

int abaqus_dat_element_sets(std::FILE* f) {
  AbaqusElemSets& sets = abaqus_elem_sets;
  char line[kLineCap + 1];
  for (;;) {
    if (!read_line(f, line)) {
      no_sets_message();
      return 1;
    }
    if (std::strstr(line, "E L E M E N T   S E T S") != nullptr) break;
  }
  bool kept = false;
  try {
    for (;;) {
      if (!kept && !next_content_line(f, line)) return 2;
      kept = false;
      if (ends_listing(line) || sets.count > ABQ_MAX_SETS - 1) return 0;
      sets.sets.emplace_back();
      AbaqusElemSet& set = sets.sets.back();
      char name[kNameWidth + 1] = {};
      if (static_cast<int>(std::strlen(line)) > kNameColumn)
        std::memcpy(name, line + kNameColumn, std::min<size_t>(kNameWidth, std::strlen(line + kNameColumn)));
      char trimmed[kNameWidth + 1] = {};
      trim_char(name, trimmed, ' ', sizeof trimmed);
      sanitize_name(trimmed);
      std::snprintf(set.name, sizeof set.name, "%s", trimmed);
      bool full = add_members(line, set);
      while (full) {
        if (!next_content_line(f, line)) return 2;
        if (std::strstr(line, "MEMBERS") != nullptr) {
          kept = true;
          break;
        }
        if (ends_listing(line)) {
          ++sets.count;
          return 0;
        }
        full = add_members(line, set);
      }
      ++sets.count;
    }
  } catch (const std::bad_alloc&) {
    std::fputs("D1REALLOC memory reallocation failed.\n", stderr);
    return 2;
  }
}

}  // namespace varnix
