// The ANSYS release 5 results file as records at word positions: the one open file, the
// byte-order test, the framing of every record ([L][type][data][L], L the bytes of the type
// word and the data), the two grow-only buffers a record is decoded into, characters kept
// in int words, and the three file headers (standard, results, geometry) with the records
// they point to.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"
#include "server/native/data_paths.h"

namespace varnix {

// The standard header: its word position and the leading length it starts with (a type
// word and 100 ints).
inline constexpr int ANSYS_STANDARD_HEADER = 0;
inline constexpr int ANSYS_RESULTS_HEADER = 103;
inline constexpr int ANSYS_FILE_MARK = 404;
inline constexpr int ANSYS_GEOMETRY_HEADER_WORDS = 20;
// ansys_geometry_record's answer for an entry the file does not hold.
inline constexpr int ANSYS_ABSENT = 99;

extern std::FILE* ansys_file;
extern char ansys_path[PATH_CAP];
extern int native_flag;
extern int word_size;
extern int words_per_double;
// The values of the last int record and of the last double record read; each only grows,
// and its size is its capacity (kept also in the two counts the archive saves).
extern Array1<int32_t> Ivect;
extern int Ivect_capacity;
extern Array1<double> Dpvect;
extern int Dpvect_capacity;
// Results header words 10 to 15: the positions of the data-set index, the time values,
// the load steps, the element and the nodal equivalence tables and the geometry header.
extern int results_header_words[6];
extern int geometry_header[ANSYS_GEOMETRY_HEADER_WORDS];
extern int geometry_header_loaded;
// The element index's first (number of elements) entries, kept by record kind 5.
extern Array1<int32_t> element_positions;

// Makes the open stream the results file (the previous one closed), and closes it.
void ansys_attach(std::FILE* stream);
void ansys_close();
// Bytes of the open results file; 0 when none is open.
long long ansys_file_bytes();

// 1 when the file's first word is 404 in the byte order "swapbytes" selects, else -1.
int ansys_file_mode();
// The record at word position `position`: 1 with *count values in Ivect (type word above
// 0) or Dpvect (type word 0); -1 with *count 0 when it cannot be read. A leading length
// that is negative, runs past the end of the file or does not make whole values, a
// negative type word and unequal length words fail the read before anything is sized.
int binrd(long long position, int* count);
// The record at `position` read as ints (doubles): its count; 0 when it holds the other
// kind or nothing, -1 when it cannot be read. Ivect and Dpvect keep a record of the other
// kind from before, so a caller that wants one kind asks for it.
int ansys_ints(long long position);
int ansys_doubles(long long position);
// A record of n zeros in Dpvect (what an element's pointer record gives as -n): n, or -1
// when memory fails.
int ansys_zero_doubles(int n);
// n int words as 4n characters in file order, terminated after the last.
int ansys_int_chars(const int32_t* words, char* text, int n);
// Words 1 to 8 of the results header; 0, or -1 when it cannot be read or is empty.
int ansys_results_header(int* max_node, int* result_nodes, int* word3, int* dofs, int* word5, int* elements, int* word7,
                         int* sets);
// Kind 2: the time-value record. Its value count; 0 on failure or for another kind.
int ansys_results_record(int kind);
// Kind 2: the nodal equivalence table into Ivect. Its count; 0 on failure or another kind.
int ansys_equiv_record(int kind);
// Words 1, 2, 3, 4, 5 and 16 to 19 of the geometry header; 1, or -1.
int ansys_geometry_header(int* types, int* word2, int* nodes, int* elements, int* word5, int* word16, int* word17,
                          int* word18, int* word19);
// Kind 1 element type, 2 real constant set, 3 coordinate system (index 0-based), 4 the node
// record, 5 the element index loaded and element `index` read, 6 element `index`. The value
// count, -1 when a read fails or gives nothing, ANSYS_ABSENT for an absent entry, 0 for
// another kind.
int ansys_geometry_record(int kind, int index);

// Drops what the headers and the element index kept, for the next file.
void ansys_forget_headers();
void ansys_records_reset();

}  // namespace varnix
