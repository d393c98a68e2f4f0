// The reader front end's file primitives: the kind of a data file (ASCII, C binary,
// Fortran binary), stream wrappers that stand still while an archive is replayed,
// binary record input with Fortran framing and byte reversal, header lines and the
// text-line utilities every native reader shares. Also owns the front end's int globals.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

namespace varnix {

// Kinds of a data file (`BinC`).
enum DataFileKind : int { ASCII_FILE = 0, CBIN = 1, FORTRANBIN = 2 };

// Kind shared by the model's data files.
extern int BinC;
// Kind of all measured files.
extern int Meas_BinC;
// While non-zero the data-file wrappers and record readers touch no file.
extern int no_io_flag;

// The readers' progress and failure lines: on the standard output, where the client's log
// shows them. The readers take it as their `out`.
namespace reader_text {
inline void out(const char* text) { std::fputs(text, stdout); }
}  // namespace reader_text

// Header lines are read into buffers of this size (at most 81 characters).
inline constexpr int HEADER_LINE_CAP = 82;

// File kind and stream wrappers.
int determine_data_file_type(const char* path);
int is_ascii_file(std::FILE* stream);
std::FILE* en_fopen(const char* path, char method, int* status);
void en_fclose(std::FILE* stream);
int en_fseek(std::FILE* stream, long offset, int whence);
long en_ftell(std::FILE* stream);
void en_rewind(std::FILE* stream);
int is_eof(std::FILE* stream);

// Reverses the bytes of each of `count` values of `unit` bytes (4: the loop vectorises).
void reverse_units(void* data, size_t count, size_t unit);

// Binary records.
int read_binary_string80(std::FILE* stream, char* buffer, int binc);
int bin_int(std::FILE* stream, int* value);
int bin_flt(std::FILE* stream, float* value);
int bin_intarray(std::FILE* stream, int* values, int n);
int bin_fltarray(std::FILE* stream, float* values, int n);
int bin_dblarray(std::FILE* stream, double* values, int n);
int bin_xyzarray(std::FILE* stream, float* triples, int n);
// n floats from the current position, inside a record whose frame words the caller has
// stepped over (a run of a longer record), reversed under "swapbytes".
int bin_fltrun(std::FILE* stream, float* values, int n);
// An int record read as bin_intarray reads it, in pieces of a few hundred KB: each piece
// is handed to `piece(first, count)` (values[first] .. values[first + count - 1]) as soon
// as it stands in `values`, byte-swapped where asked, while it is still in the cache.
// Without a stream (no_io_flag) nothing is read and the whole array is handed over once.
using RecordPieceVisitor = std::function<void(long first, long count)>;
int bin_intarray_pieces(std::FILE* stream, int* values, int n, const RecordPieceVisitor& piece);

// Byte-reverses each of the count 4-byte words in place (as "swapbytes" asks of a read).
void reverse_words(void* words, size_t count);

// Text lines.
int read_header_line(std::FILE* stream, char* out);
int extra_chars(std::FILE* stream, int last_column);
int is_comment_line(const char* line);
int read_noncomment_line(std::FILE* stream, char* buffer);
int split_words5(const char* line, char words[5][HEADER_LINE_CAP]);
int etype_from_name(const char* word);

// Rewrites entries 1..n of the scratch array T_FLINT, in place, as the ascending list of
// the indices among 1..total whose entries are non-zero. The number of entries written
// (n when the caller's count was right); -1 when total does not fit the array.
int compact_used_list(int n, int total);

// Puts the front end's globals back to their start state.
// Bytes from the current position to the end of the file.
long geom_bytes_left(std::FILE* stream);
// True when the file holds at least `bytes` more behind the current position (always
// while the archive is replayed and no file is read): a count from the file is checked
// so before it sizes anything.
bool file_holds(std::FILE* stream, long bytes);

void data_files_reset();

}  // namespace varnix
