#include "server/readers/ansys/ansys_records.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "server/core/error.h"
#include "server/readers/framed_records.h"
#include "server/store/option_values.h"

/*
 * Every read is positioned: a header word or an index entry gives a record's word position
 * p, the record starts at byte 4p. The reads go through one framed-record reader whose
 * buffer holds the neighbourhood of the last record, so that the element records, which
 * stand one after the other, cost one bulk read per buffer and not a seek and three small
 * reads each. A leading length is checked against the bytes the file still holds before
 * anything is read or sized by it.
 */

namespace varnix {

std::FILE* ansys_file = nullptr;
char ansys_path[PATH_CAP] = {};
int native_flag = 1;
int word_size = 4;
int words_per_double = 2;
Array1<int32_t> Ivect;
int Ivect_capacity = 0;
Array1<double> Dpvect;
int Dpvect_capacity = 0;
int results_header_words[6] = {};
int geometry_header[ANSYS_GEOMETRY_HEADER_WORDS] = {};
int geometry_header_loaded = 0;
Array1<int32_t> element_positions;

namespace {

FramedReader reader;
long long file_bytes = 0;
int last_type = -1;  // type word of the last record read
// The last element type, real constant or coordinate system index read, so that a pass
// over the entries reads its index once.
Array1<int32_t> index_copy;
long long index_copy_at = -1;

bool swapping() { return swap_bytes != 0; }

// A buffer of at least n values: the first allocation exactly n, later a larger one only
// when n exceeds what is held. A failure leaves it empty, so the next read starts afresh.
template <class T>
bool grow(Array1<T>& buf, int* capacity, int n, const char* name) {
  if (n <= *capacity && buf.size() >= static_cast<size_t>(n)) return true;
  const int r =
      buf.empty() ? D1CALLOC(buf, static_cast<size_t>(n), name) : D1REALLOC(buf, static_cast<size_t>(n), name);
  if (r < 0) {
    *capacity = 0;
    return false;
  }
  *capacity = n;
  return true;
}

int typed(long long position, bool doubles) {
  int n = 0;
  if (binrd(position, &n) < 0) return -1;
  return (last_type == 0) == doubles ? n : 0;
}

// Entry `index` of the index record at `position`: 1 with *entry, or the read's failure.
int index_entry(long long position, int index, int* entry) {
  if (position != index_copy_at || index_copy.empty()) {
    index_copy_at = -1;
    const int n = ansys_ints(position);
    if (n < 1) return -1;
    Array1<int32_t>().swap(index_copy);
    if (D1CALLOC(index_copy, static_cast<size_t>(n), "read_geom") < 0) return -1;
    std::copy(Ivect.begin(), Ivect.begin() + n, index_copy.begin());
    index_copy_at = position;
  }
  if (index < 0 || static_cast<size_t>(index) >= index_copy.size()) return ANSYS_ABSENT;
  *entry = index_copy[static_cast<size_t>(index)];
  return 1;
}

int through_index(int header_word, int index) {
  int entry = 0;
  const int r = index_entry(geometry_header[header_word], index, &entry);
  if (r != 1) return r;
  if (entry < 1) return ANSYS_ABSENT;
  const int n = ansys_ints(entry);
  return n < 1 ? -1 : n;
}

}  // namespace

void ansys_attach(std::FILE* stream) {
  ansys_close();
  ansys_file = stream;
  file_bytes = 0;
  if (stream != nullptr && fseeko(stream, 0, SEEK_END) == 0) file_bytes = std::max<long long>(ftello(stream), 0);
  if (stream != nullptr) std::rewind(stream);
  reader.attach(stream, swapping());
  // The index copy belongs to the file it was read from.
  Array1<int32_t>().swap(index_copy);
  index_copy_at = -1;
}

void ansys_close() {
  if (ansys_file != nullptr) std::fclose(ansys_file);
  ansys_file = nullptr;
  file_bytes = 0;
  reader.detach();
}

long long ansys_file_bytes() { return ansys_file != nullptr ? file_bytes : 0; }

int ansys_file_mode() {
  native_flag = 1;
  word_size = 4;
  words_per_double = 2;
  if (ansys_file == nullptr || fseeko(ansys_file, 0, SEEK_SET) != 0) return -1;
  unsigned char b[4];
  if (std::fread(b, 1, 4, ansys_file) != 4) return -1;
  // The reader's buffer knows nothing of this read.
  reader.seek(0);
  return load_i32(b, swapping()) == ANSYS_FILE_MARK ? 1 : -1;
}

int binrd(long long position, int* count) {
  *count = 0;
  last_type = -1;
  if (ansys_file == nullptr || position < 0) return -1;
  const long long at = 4 * position;
  // The whole record, its two length words included, must lie inside the file.
  const long long room = file_bytes - at - 8;
  if (room < 4) return -1;
  reader.set_swap(swapping());
  if (reader.move_to(at) != 0) return -1;
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  const uint32_t most = room > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(room);
  if (reader.next(&data, &length, most) != FRAMED_OK || length < 4) return -1;
  const bool swap = swapping();
  const int32_t type = load_i32(data, swap);
  const uint32_t bytes = length - 4;
  const unsigned char* p = data + 4;
  if (type == 0) {
    if (bytes % 8 != 0) return -1;
    const int n = static_cast<int>(bytes / 8);
    if (n > 0 && !grow(Dpvect, &Dpvect_capacity, n, "binrd - Dpvect")) return -1;
    double* out = Dpvect.data();
    if (swap) {
      for (int k = 0; k < n; ++k) out[k] = load_f64(p + 8 * static_cast<size_t>(k), true);
    } else if (n > 0) {
      std::memcpy(out, p, bytes);
    }
    *count = n;
    last_type = 0;
    return 1;
  }
  if (type < 0 || bytes % 4 != 0) return -1;
  const int n = static_cast<int>(bytes / 4);
  if (n > 0 && !grow(Ivect, &Ivect_capacity, n, "binrd - Ivect")) return -1;
  int32_t* out = Ivect.data();
  if (swap) {
    for (int k = 0; k < n; ++k) out[k] = load_i32(p + 4 * static_cast<size_t>(k), true);
  } else if (n > 0) {
    std::memcpy(out, p, bytes);
  }
  *count = n;
  last_type = type;
  return 1;
}

int ansys_ints(long long position) { return typed(position, false); }
int ansys_doubles(long long position) { return typed(position, true); }

int ansys_zero_doubles(int n) {
  if (n > 0 && !grow(Dpvect, &Dpvect_capacity, n, "binrd - Dpvect")) return -1;
  std::fill(Dpvect.begin(), Dpvect.begin() + std::max(n, 0), 0.0);
  return n;
}

int ansys_int_chars(const int32_t* words, char* text, int n) {
  for (int k = 0; k < n; ++k) {
    unsigned char b[4];
    std::memcpy(b, &words[k], 4);
    // The word was reversed when it was read; its characters go back to file order.
    if (swapping()) std::reverse(b, b + 4);
    std::memcpy(text + 4 * k, b, 4);
  }
  text[4 * (n > 0 ? n : 0)] = '\0';
  return 1;
}

int ansys_results_header(int* max_node, int* result_nodes, int* word3, int* dofs, int* word5, int* elements, int* word7,
                         int* sets) {
  const int n = ansys_ints(ANSYS_RESULTS_HEADER);
  if (n < 1) return -1;
  auto w = [&](int k) { return k < n ? Ivect[static_cast<size_t>(k)] : 0; };
  *max_node = w(1);
  *result_nodes = w(2);
  *word3 = w(3);
  *dofs = w(4);
  *word5 = w(5);
  *elements = w(6);
  *word7 = w(7);
  *sets = w(8);
  for (int k = 0; k < 6; ++k) results_header_words[k] = w(10 + k);
  return 0;
}

int ansys_results_record(int kind) { return kind == 2 ? std::max(ansys_doubles(results_header_words[1]), 0) : 0; }

int ansys_equiv_record(int kind) { return kind == 2 ? std::max(ansys_ints(results_header_words[4]), 0) : 0; }

int ansys_geometry_header(int* types, int* word2, int* nodes, int* elements, int* word5, int* word16, int* word17,
                          int* word18, int* word19) {
  const int n = ansys_ints(results_header_words[5]);
  if (n < 1) return -1;
  for (int k = 0; k < ANSYS_GEOMETRY_HEADER_WORDS; ++k) geometry_header[k] = k < n ? Ivect[static_cast<size_t>(k)] : 0;
  geometry_header_loaded = 1;
  *types = geometry_header[1];
  *word2 = geometry_header[2];
  *nodes = geometry_header[3];
  *elements = geometry_header[4];
  *word5 = geometry_header[5];
  *word16 = geometry_header[16];
  *word17 = geometry_header[17];
  *word18 = geometry_header[18];
  *word19 = geometry_header[19];
  return 1;
}

int ansys_geometry_record(int kind, int index) {
  if (!geometry_header_loaded) {
    int w[9];
    if (ansys_geometry_header(&w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7], &w[8]) < 0) return -1;
  }
  switch (kind) {
    case 1: return through_index(6, index);
    case 2: return through_index(7, index);
    case 3: return through_index(9, index);
    case 4: {
      const int n = ansys_doubles(geometry_header[8]);
      return n < 1 ? -1 : n;
    }
    case 5: {
      const int n = ansys_ints(geometry_header[10]);
      if (n < 1) return -1;
      const int keep = std::clamp(geometry_header[4], 0, n);
      Array1<int32_t>().swap(element_positions);
      if (keep > 0 && D1CALLOC(element_positions, static_cast<size_t>(keep), "read_geom") < 0) return -1;
      std::copy(Ivect.begin(), Ivect.begin() + keep, element_positions.begin());
      [[fallthrough]];
    }
    case 6: {
      if (index < 0 || static_cast<size_t>(index) >= element_positions.size()) return ANSYS_ABSENT;
      const int32_t at = element_positions[static_cast<size_t>(index)];
      if (at < 1) return ANSYS_ABSENT;
      const int n = ansys_ints(at);
      return n < 1 ? -1 : n;
    }
    default: return 0;
  }
}

void ansys_forget_headers() {
  std::fill(std::begin(results_header_words), std::end(results_header_words), 0);
  std::fill(std::begin(geometry_header), std::end(geometry_header), 0);
  geometry_header_loaded = 0;
  Array1<int32_t>().swap(element_positions);
  Array1<int32_t>().swap(index_copy);
  index_copy_at = -1;
}

void ansys_records_reset() {
  ansys_close();
  ansys_path[0] = '\0';
  native_flag = 1;
  word_size = 4;
  words_per_double = 2;
  Array1<int32_t>().swap(Ivect);
  Ivect_capacity = 0;
  Array1<double>().swap(Dpvect);
  Dpvect_capacity = 0;
  ansys_forget_headers();
}

}  // namespace varnix
