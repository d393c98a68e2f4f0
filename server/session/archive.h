// The exchange of the state archive ("data backup") with the client and its run over the
// ordered table of module sections `backup_registry`: the temporary file a save writes and
// renames, the header checks of a restore, and the section names' routines.
#pragma once

#include <cstdint>

#include "server/core/archive_frame.h"

namespace varnix {

inline constexpr uint16_t BACKUP_ROW_SAVED = 0x1;

struct backup_row {
  const char* name;
  backup_routine routine;
  uint16_t flags;
};

inline constexpr int BACKUP_REGISTRY_ROWS = BACKUP_SECTIONS;
// Sixteen rows from "main_data" to "endline_data", then the end row (empty name).
extern const backup_row backup_registry[BACKUP_REGISTRY_ROWS + 1];

// Handler of "data backup".
void data_backup();
// One archive run; sends the replies to client_connection. 1 or -1.
int file_backup_exec(const char* file_name, int mode, const char* archive_name, const int header[BACKUP_HEADER_INTS],
                     float version);
// 1 when the path can be read (write_flag 0) or written, else 0.
int check_file_access(const char* path, int write_flag, int verbose);

}  // namespace varnix
