// The platform layer, temporary files: files the server makes for its own use (the "Varn_"
// iso files), created exclusively with mode 0600 in the temporary folder, read and written
// in whole blocks, and kept on a list that the signal path can empty without allocating.
#pragma once

#include <cstddef>

namespace varnix {

// Longest full name of a temporary file, terminator included.
inline constexpr int PLAT_TEMP_NAME_MAX = 512;

// Creates a new file "<temporary folder>/<prefix>XXXXXX" (six characters chosen so that no
// file of that name exists) for reading and writing, mode 0600, and lists it for
// plat_temp_files_remove_all. The descriptor with the full name in name (cap bytes), or -1
// with errno set (ENAMETOOLONG when the name would not fit either buffer).
int plat_temp_file_create(const char* prefix, char* name, int cap);
// Creates a new file "<target>.XXXXXX" in the target's own folder, so that it can later
// be renamed over the target, with the permissions a new file of the process gets; listed
// as above. The descriptor with the full name in name (cap bytes), or -1 with errno set.
int plat_temp_file_beside(const char* target, char* name, int cap);
// Renames a listed file over the target and takes it off the list. 0, or -1 with errno
// set (the file is then still listed).
int plat_temp_file_commit(const char* name, const char* target);
// Removes a listed file and takes it off the list (a name not listed is only removed).
// 0, or -1 with errno set.
int plat_temp_file_remove(const char* name);
// Removes every listed file. Async-signal-safe: the list is changed only while the
// signals the server catches are blocked, so a handler always finds it whole, and it
// calls nothing but unlink(2).
void plat_temp_files_remove_all();
// Files on the list (tests).
int plat_temp_file_count();

// Opens an existing file for reading, or for writing from its start (truncated), without
// following a symbolic link. The descriptor, or -1 with errno set.
int plat_file_open_read(const char* path);
int plat_file_open_write(const char* path);
// The size in bytes of an open file, or -1.
long long plat_file_size(int fd);
// Writes or reads count bytes, retrying short transfers and EINTR. The bytes moved: less
// than count at the end of a file or on an error.
size_t plat_write_all(int fd, const void* bytes, size_t count);
size_t plat_read_all(int fd, void* buffer, size_t count);

}  // namespace varnix
