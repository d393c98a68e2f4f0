// The client's file dialog on the server's machine: host name, current folder, change
// of folder, and the listing of one folder's sub-folders and matching files.
#pragma once

#include <string>

namespace varnix {

inline constexpr int FILE_SERVICE_NAME_MAX = 150;  // host name and current folder
inline constexpr int LISTING_FILTER_CAP = 260;     // filter as received
inline constexpr int LISTING_EXPANDED_CAP = 80;    // filter after "~" expansion, with NUL

int ccp_serve_get_host(int link);
int ccp_serve_get_cwd(int link);
int ccp_serve_set_cwd(int link);
int dirfile_listing();

// Lists the folder a filter names; 1, or -1 (reported). Each list is names each
// followed by "\n".
int remotefilelist(const char* filter, std::string* full_path, int* ndirs, std::string* dirs, int* nfiles,
                   std::string* files);
// 1 when the name matches the filter ('*' stands for any run of bytes), else 0.
int wildcard_match(const char* filter, const char* name);
int wildcard_match_rest(const char* filter, const char* name);
// Separators between the client's form and this platform's: both use '/', so only a
// doubled separator is folded on the way in.
void to_system_path(char* path);
void to_client_path(char* path);

}  // namespace varnix
