#include "server/session/file_services.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/platform_process.h"
#include "server/core/utils.h"
#include "server/core/wire.h"

namespace varnix {

namespace {

// Sends a name as a counted string with its terminator; an unavailable name is "".
int send_name_with_nul(int link, const char* name) {
  int len = static_cast<int>(std::strlen(name));
  return ccsstr(link, name, len + 1);
}

}  // namespace

int ccp_serve_get_host(int link) {
  char host[FILE_SERVICE_NAME_MAX] = {};
  if (plat_host_name(host, sizeof host) < 0) host[0] = '\0';
  return send_name_with_nul(link, host) < 0 ? -1 : 0;
}

int ccp_serve_get_cwd(int link) {
  char cwd[FILE_SERVICE_NAME_MAX] = {};
  if (plat_current_dir(cwd, sizeof cwd) < 0) cwd[0] = '\0';
  to_client_path(cwd);
  return send_name_with_nul(link, cwd) < 0 ? -1 : 0;
}

int ccp_serve_set_cwd(int link) {
  char dir[152] = {};
  int n = 0;
  if (ccrstr(link, 1, dir, 151, &n) < 0 || n < 0) return -1;
  dir[n] = '\0';
  to_system_path(dir);
  int ok = plat_change_dir(dir) == 0 ? 1 : 0;
  ccsint(link, ok);
  return 0;
}

void to_system_path(char* path) {
  char* w = path;
  for (const char* r = path; *r != '\0'; ++r) {
    if (*r == '/' && r[1] == '/') continue;  // "//" folds into one separator
    *w++ = *r;
  }
  *w = '\0';
}

void to_client_path(char*) {
  // The server's paths already use '/' and carry no drive letter.
}

int wildcard_match_rest(const char* filter, const char* name) {
  // filter points at a '*'.
  while (*filter == '*') ++filter;
  if (*filter == '\0') return 1;
  // Each literal piece between '*'s must occur in order; a name may go on after the
  // last piece even when the filter does not end in '*'.
  while (*filter != '\0') {
    const char* end = std::strchr(filter, '*');
    size_t len = end != nullptr ? static_cast<size_t>(end - filter) : std::strlen(filter);
    std::string piece(filter, len);
    const char* found = std::strstr(name, piece.c_str());
    if (found == nullptr) return 0;
    name = found + len;
    filter += len;
    while (*filter == '*') ++filter;
  }
  return 1;
}

int wildcard_match(const char* filter, const char* name) {
  if (std::strcmp(filter, "*.*") == 0 || std::strcmp(filter, "*.") == 0) return 1;
  while (*filter != '*') {
    if (*filter == '\0') return *name == '\0' ? 1 : 0;
    if (*name == '\0') {
      // The name ended first: only a run of '*' may be left of the filter.
      if (*filter != '*') return 0;
      break;
    }
    if (*filter != *name) return 0;
    ++filter;
    ++name;
  }
  return wildcard_match_rest(filter, name);
}

int remotefilelist(const char* filter_in, std::string* full_path, int* ndirs, std::string* dirs, int* nfiles,
                   std::string* files) {
  *ndirs = 0;
  *nfiles = 0;
  dirs->clear();
  files->clear();
  full_path->clear();
  char filter[LISTING_FILTER_CAP] = {};
  std::snprintf(filter, sizeof filter, "%s", filter_in);
  to_system_path(filter);
  char expanded[LISTING_EXPANDED_CAP] = {};
  if (filter[0] != '\0') {
    if (expand_file_name(filter, static_cast<int>(std::strlen(filter)), expanded, LISTING_EXPANDED_CAP) < 0) {
      std::fputs("Error expanding file name.\n", stderr);
      return -1;
    }
  }
  std::string folder;
  const char* slash = std::strrchr(expanded, '/');
  if (expanded[0] == '\0' || expanded[0] == '.') {
    char cwd[512] = {};
    if (plat_current_dir(cwd, sizeof cwd) < 0) {
      perror("  remotefilelist(Backend): Error reading current directory.\n");
      return -1;
    }
    folder = cwd;
    if (std::strlen(expanded) <= 3) {
      *full_path = folder + "/*.*";
    } else {
      *full_path = folder + "/" + (expanded + 2);
    }
  } else {
    *full_path = expanded;
    if (slash == nullptr) {
      folder = "/";
    } else if (slash == expanded) {
      folder = "/";
    } else {
      folder.assign(expanded, static_cast<size_t>(slash - expanded));
    }
  }
  std::string name_filter = slash != nullptr ? std::string(slash + 1) : std::string("*");
  if (name_filter.empty()) name_filter.push_back('*');

  std::string pattern = folder + "/*.*";
  PlatDir dir;
  if (dir.open(folder.c_str()) < 0) {
    errno = dir.error();
    perror("  remotefilelist(Backend): Error reading current directory.\n");
    std::fprintf(stderr, "FindFirstFile([%s])\r\n", pattern.c_str());
    return -1;
  }
  std::string entry;
  int r;
  while ((r = dir.next(&entry)) == 1) {
    std::string path = folder == "/" ? "/" + entry : folder + "/" + entry;
    bool is_dir = false;
    if (plat_stat(path.c_str(), &is_dir) < 0) {
      char msg[600];
      std::snprintf(msg, sizeof msg, "  remotefilelist(Backend): Couldn't get info on '%s'", path.c_str());
      perror(msg);
      continue;
    }
    if (is_dir) {
      *dirs += entry + "\n";
      ++*ndirs;
    } else if (wildcard_match(name_filter.c_str(), entry.c_str())) {
      *files += entry + "\n";
      ++*nfiles;
    }
  }
  if (r < 0) {
    std::fprintf(stderr, "FindNextFile([%s]) error=%d\r\n", pattern.c_str(), dir.error());
    errno = dir.error();
    perror("  remotefilelist(Backend): Error reading current directory.\n");
    return -1;
  }
  return 1;
}

int dirfile_listing() {
  int link = client_connection;
  char filter[LISTING_FILTER_CAP] = {};
  int n = 0;
  if (ccrstr(link, 1, filter, LISTING_FILTER_CAP - 1, &n) < 0 || n < 0) {
    std::fputs("dirfile_listing: Receive of directory filter failed.\n", stderr);
    return -1;
  }
  filter[n] = '\0';
  std::string full, dirs, files;
  int ndirs = 0, nfiles = 0;
  if (remotefilelist(filter, &full, &ndirs, &dirs, &nfiles, &files) < 0) {
    std::fputs("dirfile_listing: Directory/File access failed.", stderr);
    if (ccsint(link, -1) < 0) std::fputs("dirfile_listing: Send of length of full path failed.\n", stderr);
    return -1;
  }
  int flen = static_cast<int>(full.size());
  if (ccsint(link, flen) < 0) {
    std::fputs("dirfile_listing: Send of length of full path failed.\n", stderr);
    return -1;
  }
  // With a count of 0 the send would measure the string itself, which is the same.
  if (ccsstr(link, full.c_str(), flen) < 0) {
    std::fputs("dirfile_listing: Send of full pathname failed.\n", stderr);
    return -1;
  }
  int dlen = static_cast<int>(dirs.size()) + 1;
  if (ccsint(link, ndirs) < 0) {
    std::fputs("dirfile_listing: Send of # of directories failed.\n", stderr);
    return -1;
  }
  if (ccsint(link, dlen) < 0) {
    std::fputs("dirfile_listing: Send of length of directory names failed.\n", stderr);
    return -1;
  }
  if (ccsstr(link, dirs.c_str(), dlen) < 0) {
    std::fputs("dirfile_listing: Send of directory list failed.\n", stderr);
    return -1;
  }
  int nlen = static_cast<int>(files.size()) + 1;
  if (ccsint(link, nfiles) < 0) {
    std::fputs("dirfile_listing: Send of # of files failed.\n", stderr);
    return -1;
  }
  if (ccsint(link, nlen) < 0) {
    std::fputs("dirfile_listing: Send of length of directory names failed.\n", stderr);
    return -1;
  }
  if (ccsstr(link, files.c_str(), nlen) < 0) {
    std::fputs("dirfile_listing: Send of file list failed.\n", stderr);
    return -1;
  }
  return 0;
}

}  // namespace varnix
