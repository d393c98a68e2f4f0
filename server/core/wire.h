// Typed values on a link: ints, floats, counted strings, int and float arrays,
// 2-D float arrays and lists of 3-vectors, in raw form or converted (big-endian ints,
// portable_float words) as the link's handshake decided.
#pragma once

#include <cstdint>
#include <functional>

namespace varnix {

inline constexpr int CCP_CHUNK = 1024;
// Values a converting transfer stages at a time (16 chunks): handing the system larger
// pieces saves a send or receive call per chunk; the bytes on the wire are the same.
inline constexpr int WIRE_STAGE_VALUES = 16 * CCP_CHUNK;

// portable_float: signed 8-bit exponent over a signed 24-bit mantissa, m / 8388607 * 2^e.
uint32_t portable_float_encode(float x);
float portable_float_decode(uint32_t w);
// The same over arrays, in tight loops: n floats to n portable_float words stored
// big-endian (4n bytes), and back.
void portable_float_encode_be(const float* values, unsigned char* bytes, int n);
void portable_float_decode_be(const unsigned char* bytes, float* values, int n);

// Every primitive returns 0 on success and -1 on failure; receives on a socket link with
// wait flag 0 return 1 when nothing has arrived yet (the wait flag governs the first read
// only: once a value has begun to arrive the rest of it is waited for). A receive whose
// announced count is below 0 or above the capacity reads and discards the announced
// values and returns -1.
int ccsint(int link, int value);
int ccrint(int link, int wait, int* value);
int ccsflt(int link, float value);
int ccrflt(int link, int wait, float* value);
// count 0: the string's length (without its terminator).
int ccsstr(int link, const char* bytes, int count);
int ccrstr(int link, int wait, char* buffer, int capacity, int* count);
// A negative link index sends without the count header.
int ccsiar(int link, const int* values, int count);
int ccriar(int link, int wait, int* buffer, int capacity, int* count);
// A run of ints the caller has already laid out as they go on the wire (counts and values
// back to back, each by the int rule), in one write: the bytes of the ccsint / ccsiar calls
// it stands for, without a write for each. On a link whose ints travel converted the words
// are converted in place, so the buffer holds the wire's image afterwards.
int ccsints_staged(int link, int* words, int count);
// The values of an int array whose count went before (every link, link 0 included, which
// a negated index cannot name): as they stand, or converted through the staging buffer
// on a converting link, the words left as they are.
int ccsiar_values(int link, const int* values, int count);
int ccsfar(int link, const float* values, int count);
// The same for the values of a float array.
int ccsfar_values(int link, const float* values, int count);
int ccrfar(int link, int wait, float* buffer, int capacity, int* count);
// An int or float array of `count` copies of one value, sent without a buffer of that
// size (the reply of a command that could not allocate its own).
int ccsiar_repeat(int link, int value, int count);
int ccsfar_repeat(int link, float value, int count);
// An array of count values whose first `kept` are head's and the rest copies of pad.
int ccsiar_padded(int link, const int* head, int kept, int pad, int count);
int ccsfar_padded(int link, const float* head, int kept, float pad, int count);
// An int array of which the first `keep` values are kept and the rest read and dropped;
// count gets the announced count (-1 returned for a negative one, nothing more read).
int ccriar_prefix(int link, int wait, int* buffer, int keep, int* count);
int ccsscal(int link, const float* values, int count);
int ccrscal(int link, int wait, float* buffer, int capacity, int* count);
// Rows and columns first; a receive whose announced shape differs from the expected one
// prints its message and returns -1 without reading values (unless the announced values
// are more than the destination holds: then they are read and discarded first).
int ccsfl2(int link, const float* const* rows, int nrows, int ncols);
int ccrfl2(int link, int wait, float* const* rows, int nrows, int ncols);
// The same, keeping the stream in step whatever was announced (as ccrfl2_packed_in_step).
int ccrfl2_in_step(int link, int wait, float* const* rows, int nrows, int ncols);
// Packed rows of three floats, of which the first ncols (at most 3) travel.
int ccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols);
int ccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols);
// The same, keeping the stream in step whatever was announced: values of another shape,
// or values with no destination (rows null), are read and dropped, and -1 is returned.
int ccrfl2_packed_in_step(int link, int wait, float (*rows)[3], int nrows, int ncols);
// Receives whose destination grows as the values arrive, never ahead of them, so that a
// count the peer announces sizes nothing until its values have come: room(n) makes the
// destination hold at least n rows (or values) and gives its first, or null when it
// cannot (the rest is then read and dropped and -1 returned). Otherwise as
// ccrfl2_packed_in_step (expected shape nrows x ncols) and ccrfar (at most capacity).
using PackedRowsRoom = std::function<float (*(int))[3]>;
using FloatsRoom = std::function<float*(int)>;
int ccrfl2_packed_growing(int link, int wait, int nrows, int ncols, const PackedRowsRoom& room);
int ccrfar_growing(int link, int wait, int capacity, int* count, const FloatsRoom& room);
// Socket: 3, n, then all x, all y, all z. Pipe: n, then the n records raw.
int ccsnvec(int link, const float (*vecs)[3], int n);
int ccrnvec(int link, int wait, float (*vecs)[3], int n);

// The socket forms (s) and pipe forms (p) the generic operations pick by link_kind.
int sccsint(int link, int value);
int pccsint(int link, int value);
int sccrint(int link, int wait, int* value);
int pccrint(int link, int wait, int* value);
int sccsflt(int link, float value);
int pccsflt(int link, float value);
int sccrflt(int link, int wait, float* value);
int pccrflt(int link, int wait, float* value);
int sccsstr(int link, const char* bytes, int count);
int pccsstr(int link, const char* bytes, int count);
int sccrstr(int link, int wait, char* buffer, int capacity, int* count);
int pccrstr(int link, int wait, char* buffer, int capacity, int* count);
int sccsiar(int link, const int* values, int count);
int pccsiar(int link, const int* values, int count);
int sccriar(int link, int wait, int* buffer, int capacity, int* count);
int pccriar(int link, int wait, int* buffer, int capacity, int* count);
int sccsfar(int link, const float* values, int count);
int pccsfar(int link, const float* values, int count);
int sccrfar(int link, int wait, float* buffer, int capacity, int* count);
int pccrfar(int link, int wait, float* buffer, int capacity, int* count);
int sccsscal(int link, const float* values, int count);
int pccsscal(int link, const float* values, int count);
int sccrscal(int link, int wait, float* buffer, int capacity, int* count);
int pccrscal(int link, int wait, float* buffer, int capacity, int* count);
int sccsfl2(int link, const float* const* rows, int nrows, int ncols);
int pccsfl2(int link, const float* const* rows, int nrows, int ncols);
int sccrfl2(int link, int wait, float* const* rows, int nrows, int ncols);
int pccrfl2(int link, int wait, float* const* rows, int nrows, int ncols);
int sccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols);
int pccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols);
int sccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols);
int pccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols);
int sccsnvec(int link, const float (*vecs)[3], int n);
int pccsnvec(int link, const float (*vecs)[3], int n);
int sccrnvec(int link, int wait, float (*vecs)[3], int n);
int pccrnvec(int link, int wait, float (*vecs)[3], int n);

}  // namespace varnix
