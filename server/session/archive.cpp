/*
 * Saves the server's state to an archive or restores it, one named section after another. A
 * registry pairs each section name with a single routine that works in both directions.
 * data_backup receives the arguments, file_backup_exec checks mode, path and access, and run_save
 * or run_restore does the transfer. The client gets a first 1 once the file is open for saving or
 * its header is accepted for restoring, and a second 1 at completion; a negative code takes the
 * place of whichever reply fails.
 */
#include "server/session/archive.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_change.h"
#include "server/native/measured_section.h"
#include "server/native/read_section.h"
#include "server/readers/abaqus/abaqus_archive.h"
#include "server/readers/ansys/ansys_archive.h"
#include "server/readers/estet/estet_archive.h"
#include "server/readers/fast/fast_archive.h"
#include "server/readers/fidap/fidap_archive.h"
#include "server/readers/n3s/n3s_archive.h"
#include "server/readers/plot3d/plot3d_archive.h"
#include "server/readers/userd/userd_archive.h"
#include "server/results/results_section.h"
#include "server/session/main_section.h"
#include "server/store/block_section.h"
#include "server/store/hash_tables.h"

namespace varnix {

// Row order is the order in which sections are written. The save loop stops at the empty name,
// while the restore lookup runs over the fixed row count, so the closing row must stay last. An
// archive carries the names themselves, so renaming a section makes its existing archives
// unreadable.
const backup_row backup_registry[BACKUP_REGISTRY_ROWS + 1] = {
    {backup_section_names[0], main_data, BACKUP_ROW_SAVED},
    {backup_section_names[1], block_bkup, BACKUP_ROW_SAVED},
    {backup_section_names[2], results_data, BACKUP_ROW_SAVED},
    {backup_section_names[3], read_data, BACKUP_ROW_SAVED},
    {backup_section_names[4], measured_data, BACKUP_ROW_SAVED},
    {backup_section_names[5], n3sread_data, BACKUP_ROW_SAVED},
    {backup_section_names[6], estetread_data, BACKUP_ROW_SAVED},
    {backup_section_names[7], abaqusread_data, BACKUP_ROW_SAVED},
    {backup_section_names[8], fidapread_data, BACKUP_ROW_SAVED},
    {backup_section_names[9], ansysread_data, BACKUP_ROW_SAVED},
    {backup_section_names[10], plot3dread_data, BACKUP_ROW_SAVED},
    {backup_section_names[11], fastunsread_data, BACKUP_ROW_SAVED},
    {backup_section_names[12], geom_data, BACKUP_ROW_SAVED},
    {backup_section_names[13], hash_data, BACKUP_ROW_SAVED},
    {backup_section_names[14], userd_data, BACKUP_ROW_SAVED},
    {backup_section_names[15], endline_data, BACKUP_ROW_SAVED},
    {"", nullptr, 0},
};

namespace {

constexpr const char* kExecPrefix = "file_backup_exec(backend):";

// A failed send is only logged; the save or restore goes on.
void reply(int value) {
  if (ccsint(client_connection, value) < 0)
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Couldn't send message back to frontend.");
}

// The client gets the specific code, while the caller sees only -1. Here -2 means the name could
// not be expanded, -3 no access and -4 a failed open; -1 covers the rest.
int fail(int code) {
  reply(code);
  return -1;
}

// Where a save writes: regular files (and new ones) are written to a temporary file in
// the target's folder and renamed over the target, so a save that fails part-way leaves
// the previous archive as it was. Other kinds of file (a device, a FIFO) are written in
// place, since renaming over them would replace the node itself.
struct save_target {
  std::string final_path;  // rename target; empty when written in place
  // Empty when written in place; finish_save uses this to decide whether there is anything to
  // rename or remove.
  std::string temp_path;
  FILE* file = nullptr;
};

bool open_for_save(const char* path, save_target& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // The error_code overload reports a missing path through the status instead of throwing, so a
  // new file passes both tests.
  if (fs::is_directory(st)) return false;
  if (fs::exists(st) && !fs::is_regular_file(st)) {
    out.file = std::fopen(path, "wb");
    return out.file != nullptr;
  }
  // Write through a symbolic link, as opening the path would.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // canonical needs an existing target, so a link that leads nowhere fails the save.
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return false;
    target = resolved;
  }
  fs::path folder = target.parent_path();
  // The temporary file shares the target's folder because a rename cannot cross file systems. A
  // bare name such as state.bak has no folder part and uses the current one.
  std::string temp = (folder.empty() ? std::string(".") : folder.string()) + "/.varnix_backup_XXXXXX";
  // An existing archive hands its permission bits to the replacement; -1 marks a new file, which
  // has none to pass on.
  const int mode = fs::exists(st) ? static_cast<int>(st.permissions() & fs::perms::mask) : -1;
  out.file = plat_create_unique_file(temp, mode);
  if (!out.file) return false;
  out.final_path = target.string();
  out.temp_path = temp;
  return true;
}

// Closes the save; on success moves the temporary file over the target.
bool finish_save(save_target& t, bool ok) {
  // Buffered data may fail to reach the disk only at flush or close, so both results count. The
  // close runs even after a failed flush, so that the handle is not leaked.
  if (std::fflush(t.file) != 0) ok = false;
  if (std::fclose(t.file) != 0) ok = false;
  t.file = nullptr;
  if (t.temp_path.empty()) return ok;
  if (ok && std::rename(t.temp_path.c_str(), t.final_path.c_str()) != 0) {
    std::perror(kExecPrefix);
    ok = false;
  }
  // Reached with ok false after a failed write, close or rename; the target still holds its
  // previous content.
  if (!ok) plat_remove_file(t.temp_path.c_str());
  return ok;
}

// Without a test section nothing is skipped; with one, every other name is.
bool test_section_skips(const char* test_sect, const char* name) {
  return test_sect && std::strcmp(test_sect, name) != 0;
}

int run_save(const char* path, const char* archive_name, const int header[BACKUP_HEADER_INTS], float version,
             const char* test_sect) {
  save_target t;
  if (!open_for_save(path, t)) {
    std::fprintf(stderr, "Could not open file %s.\n", path);
    return fail(-4);
  }
  reply(1);
  char name_field[BACKUP_ARCHIVE_NAME_FIELD] = {};
  // At most one byte less than the field is copied, so the zeroed last byte always ends the name.
  // The whole field is written, which keeps the header at a fixed size.
  std::memcpy(name_field, archive_name, strnlen(archive_name, BACKUP_ARCHIVE_NAME_FIELD - 1));
  int32_t ints[BACKUP_HEADER_INTS];
  // The archive stores 32-bit integers whatever the width of int.
  for (int i = 0; i < BACKUP_HEADER_INTS; ++i) ints[i] = header[i];
  if (arc_write_float(t.file, version) < 0 || arc_write_ints(t.file, ints, BACKUP_HEADER_INTS) < 0 ||
      arc_write(t.file, name_field, sizeof name_field) < 0) {
    std::perror(kExecPrefix);
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Could not write backup file header");
    finish_save(t, false);
    return fail(-1);
  }
  for (int r = 0; backup_registry[r].name[0] != '\0'; ++r) {
    const backup_row& row = backup_registry[r];
    if (!(row.flags & BACKUP_ROW_SAVED) || test_section_skips(test_sect, row.name)) continue;
    // The name goes ahead of the data, since the restore picks its routine by it.
    if (arc_write_name(t.file, row.name, BACKUP_SECTION_NAME_FIELD) < 0) {
      std::perror(kExecPrefix);
      finish_save(t, false);
      return fail(-1);
    }
    // No length is written, so a routine must read back on restore exactly the bytes it writes
    // here.
    if (row.routine(t.file, BACKUP_SAVE) < 0) {
      std::fprintf(stderr, "Backup save of section '%s' failed.\n", row.name);
      finish_save(t, false);
      return fail(-1);
    }
  }
  // Success is reported only after the file is closed and in its final place.
  if (!finish_save(t, true)) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Could not write backup file");
    return fail(-1);
  }
  reply(1);
  return 1;
}

int run_restore(const char* path, const char* archive_name, const int header[BACKUP_HEADER_INTS], float version,
                const char* test_sect) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "Could not open file %s.\n", path);
    return fail(-4);
  }
  float file_version = 0.0f;
  int32_t ints[BACKUP_HEADER_INTS] = {};
  char name_field[BACKUP_ARCHIVE_NAME_FIELD] = {};
  if (arc_read_float(f, &file_version) < 0 || arc_read_ints(f, ints, BACKUP_HEADER_INTS) < 0 ||
      arc_read(f, name_field, sizeof name_field) < 0) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Could not read backup file header");
    std::fclose(f);
    return fail(-1);
  }
  // A damaged file may hold a name without an end, and strcmp below needs one.
  name_field[BACKUP_ARCHIVE_NAME_FIELD - 1] = '\0';
  // Differences are collected, not acted on one by one, so the log shows all of them before the
  // single failure reply.
  bool mismatch = false;
  // A NaN or huge version from a damaged file compares unequal instead of overflowing.
  if (!(std::trunc(static_cast<double>(version)) == std::trunc(static_cast<double>(file_version)))) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix,
                 "Major version #'s of backup files must match on the frontend and backend.");
    mismatch = true;
  }
  if (ints[0] != header[0]) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Backup type must match on the frontend and backend.");
    mismatch = true;
  }
  // Integers 3 to 6 are the date fields. Integers 1 and 2 are not compared, so they may differ.
  for (int i = 3; i <= 6; ++i) {
    if (ints[i] != header[i]) {
      std::fprintf(stderr, "%s %s\n", kExecPrefix, "Backup file dates must match on frontend and backend.");
      mismatch = true;
      // One differing field is enough; stopping here logs the message once.
      break;
    }
  }
  if (std::strcmp(name_field, archive_name) != 0) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Backup archive name must match on the frontend and backend.");
    mismatch = true;
  }
  if (mismatch) {
    std::perror(kExecPrefix);
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Could not read backup file header");
    std::fclose(f);
    return fail(-1);
  }
  // All header checks come before the first section routine, so a refused archive leaves the
  // session's state as it was.
  reply(1);

  bool test_section_done = false;
  for (;;) {
    char field[BACKUP_SECTION_NAME_FIELD];
    size_t got = std::fread(field, 1, sizeof field, f);
    // No bytes where a name should start is the normal end. A partial name means the file was cut
    // short and fails the restore.
    if (got == 0) break;
    if (got < sizeof field) {
      std::fprintf(stderr, "Backup file ends inside a section name.\n");
      std::fclose(f);
      return fail(-1);
    }
    field[BACKUP_SECTION_NAME_FIELD - 1] = '\0';
    const backup_row* row = nullptr;
    for (int r = 0; r < BACKUP_REGISTRY_ROWS; ++r)
      if (std::strcmp(backup_registry[r].name, field) == 0) row = &backup_registry[r];
    if (!row) {
      std::fprintf(stderr, "Section name '%s' not found in backup table.\n", field);
      std::fclose(f);
      return fail(-1);
    }
    if (test_section_skips(test_sect, row->name)) {
      // Sections carry no lengths, so only an empty one can be stepped over. Once the
      // named section has been restored the run is complete; before it, the archive
      // cannot be read under this setting.
      if (row->routine == endline_data) continue;
      if (test_section_done) break;
      std::fprintf(stderr, "Backup restore cannot step over section '%s' to reach '%s'.\n", row->name, test_sect);
      std::fclose(f);
      return fail(-1);
    }
    // The routine must stop exactly at the end of its data, because the next read takes whatever
    // follows as a section name.
    if (row->routine(f, BACKUP_RESTORE) < 0) {
      std::fprintf(stderr, "Backup restore of section '%s' failed.\n", row->name);
      std::fclose(f);
      return fail(-1);
    }
    if (test_sect) test_section_done = true;
  }
  std::fclose(f);
  reply(1);
  return 1;
}

}  // namespace

int check_file_access(const char* path, int write_flag, int verbose) {
  if (!write_flag) {
    if (plat_path_exists(path)) return 1;
    if (verbose) std::fprintf(stderr, "File cannot be read.\n");
    return 0;
  }
  // An existing file is accepted on its permissions alone; opening it for writing here would empty
  // the archive before the save begins.
  if (plat_path_exists(path) && plat_may_write(path)) return 1;
  // A path that does not exist yet is tested by creating the file and removing it again.
  if (FILE* f = std::fopen(path, "w")) {
    std::fclose(f);
    plat_remove_file(path);
    return 1;
  }
  if (verbose) std::fprintf(stderr, "File cannot be created. Permission Denied.\n");
  return 0;
}

int file_backup_exec(const char* file_name, int mode, const char* archive_name, const int header[BACKUP_HEADER_INTS],
                     float version) {
  const char* test_sect = plat_getenv("BACKUP_TEST_SECT");
  // An empty setting counts as unset, so all sections are processed.
  if (test_sect && test_sect[0] == '\0') test_sect = nullptr;
  if (mode != BACKUP_SAVE && mode != BACKUP_RESTORE) {
    std::fprintf(stderr, "%s Unknown backup mode %d.\n", kExecPrefix, mode);
    return fail(-1);
  }
  char path[BACKUP_FILE_NAME_MAX + 1];
  // The bounded length keeps the scan within the name buffer; a name that fills it without an end
  // is measured one past the permitted maximum.
  if (expand_file_name(file_name, static_cast<int>(strnlen(file_name, BACKUP_FILE_NAME_MAX + 1)), path, sizeof path) <
      0) {
    std::fprintf(stderr, "%s %s\n", kExecPrefix, "Error expanding file name.");
    return fail(-2);
  }
  if (!check_file_access(path, mode == BACKUP_SAVE ? 1 : 0, 1)) return fail(-3);
  if (mode == BACKUP_SAVE) return run_save(path, archive_name, header, version, test_sect);
  return run_restore(path, archive_name, header, version, test_sect);
}

// The arguments arrive in a fixed order: mode, file name, archive name, header integers, version
// and data folder.
void data_backup() {
  const int link = client_connection;
  // Every argument is read even after one fails, so that the rest of them are not taken
  // for commands; the first failure ends the command without a reply.
  const char* failure = nullptr;
  auto failed = [&](const char* why) {
    // Later failures are often consequences of the first, so only the first is kept for the log.
    if (!failure) failure = why;
  };
  constexpr const char* kHeaderFailed = "Receive of header from frontend failed.";

  int mode = -1;
  if (ccrint(link, 1, &mode) < 0) failed("Could not receive the backup type.");

  auto receive_string = [&](char* buf, int cap, const char* why) {
    int count = 0;
    buf[0] = '\0';
    // One byte of the buffer is held back for the terminator. On failure the buffer becomes an
    // empty string, so it is always valid text.
    if (ccrstr(link, 1, buf, cap - 1, &count) < 0 || count < 0 || count > cap - 1) {
      buf[0] = '\0';
      failed(why);
      return;
    }
    buf[count] = '\0';
  };
  char file_name[BACKUP_FILE_NAME_MAX + 1];
  receive_string(file_name, sizeof file_name, "Receive of restore file name failed.\n");
  char archive_name[BACKUP_ARCHIVE_NAME_FIELD];
  receive_string(archive_name, sizeof archive_name, kHeaderFailed);

  int header[BACKUP_HEADER_INTS] = {};
  int count = 0;
  // A short header is a failure too, since the restore compares fields by position.
  if (ccriar(link, 1, header, BACKUP_HEADER_INTS, &count) < 0 || count != BACKUP_HEADER_INTS) failed(kHeaderFailed);
  float version = 0.0f;
  if (ccrfar(link, 1, &version, 1, &count) < 0 || count != 1) failed(kHeaderFailed);
  char data_dir_name[PATH_CAP];
  receive_string(data_dir_name, sizeof data_dir_name, kHeaderFailed);

  if (failure) {
    std::fprintf(stderr, "%s %s\n", "data_backup(backend):", failure);
    return;
  }
  // The data folder is changed only once every argument has arrived, so a broken request alters
  // nothing.
  get_set_data_dir(data_dir_name, 1);
  file_backup_exec(file_name, mode, archive_name, header, version);
}

}  // namespace varnix
