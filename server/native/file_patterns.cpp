#include "server/native/file_patterns.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/native/data_paths.h"
#include "server/native/file_sets.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// The file number of a step; false after a reported failure (a step outside the lists).
bool step_file_number(int step, int tset, int fset, long* n) {
  if (tset < 0) {
    *n = step;
    return true;
  }
  if (single_file_flag && fset != 0) {
    OTFSET* set = fset > 0 && fset <= MAX_FILE_SET_ID ? T1file.set[static_cast<size_t>(fset)].get() : nullptr;
    if (set == nullptr || step < 0 || step >= set->ntsteps) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No file of step %d in file set %d", step, fset);
      return false;
    }
    cur_fset_id = fset;
    *n = set->tsteps[static_cast<size_t>(step)].file_index;
    return true;
  }
  const TSET* ts = tset_of(tset);
  if (ts == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No time set %d for the file of step %d", tset, step);
    return false;
  }
  if (!ts->fname_nums.empty()) {
    // The list is sized from the step count it was read with; a later step has no entry.
    if (step < 0 || static_cast<size_t>(step) >= ts->fname_nums.size()) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No filename number of step %d in time set %d", step, tset);
      return false;
    }
    *n = ts->fname_nums[static_cast<size_t>(step)];
    return true;
  }
  *n = static_cast<long>(ts->fname_start) + static_cast<long>(step) * ts->fname_incr;
  return true;
}

}  // namespace

int fix_name(const char* pattern, int step, char* result, int tset, int fset) {
  long n = 0;
  result[0] = '\0';
  if (!step_file_number(step, tset, fset, &n)) return -1;

  const char* first = std::strchr(pattern, '*');
  int stars = 0;
  for (const char* p = pattern; *p; ++p)
    if (*p == '*') ++stars;
  if (stars >= FIX_NAME_MAX_STARS) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid # (>%d) of asterisks in file name", FIX_NAME_MAX_STARS);
    return -1;
  }
  if (stars == 0) {
    std::snprintf(result, PATH_CAP, "%s", pattern);
    return -2;
  }
  std::string prefix(pattern, static_cast<size_t>(first - pattern));
  size_t after = static_cast<size_t>(first - pattern) + static_cast<size_t>(stars);
  std::string suffix = after <= std::strlen(pattern) ? std::string(pattern + after) : std::string();

  char padded[32];
  std::snprintf(padded, sizeof padded, "%010ld", n);
  char digits[32];
  int w = std::snprintf(digits, sizeof digits, "%ld", n);
  if (w < stars) w = stars;
  int plen = static_cast<int>(std::strlen(padded));

  std::string first_candidate;
  bool taken = false;
  for (bool first_try = true; w < 10; ++w, first_try = false) {
    std::string cand = prefix + std::string(padded + (plen - w)) + suffix;
    if (cand.size() >= static_cast<size_t>(PATH_CAP)) break;
    if (first_try) first_candidate = cand;
    bool take = tset == -1 || attach_mode;
    if (!take) {
      char full[PATH_CAP];
      std::snprintf(full, sizeof full, "%s", cand.c_str());
      if (make_data_path(full) == 0) {
        if (std::FILE* f = std::fopen(full, "rb")) {
          std::fclose(f);
          take = true;
        }
      }
    }
    if (take) {
      std::snprintf(result, PATH_CAP, "%s", cand.c_str());
      taken = true;
      break;
    }
  }
  if (!taken) {
    std::snprintf(result, PATH_CAP, "%s", first_candidate.c_str());
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "file %s missing", result);
    return -1;
  }
  return static_cast<int>(n);
}

}  // namespace varnix
