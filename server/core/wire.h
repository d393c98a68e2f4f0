// Typed values on a link: ints, floats, counted strings, int and float arrays,
// 2-D float arrays and lists of 3-vectors, in raw form or converted (big-endian ints,
// portable_float words) as the link's handshake decided.
#pragma once

#include <cstdint>

namespace varnix {

inline constexpr int CCP_CHUNK = 1024;

// portable_float: signed 8-bit exponent over a signed 24-bit mantissa, m / 8388607 * 2^e.
uint32_t portable_float_encode(float x);
float portable_float_decode(uint32_t w);

// Every primitive returns 0 on success and -1 on failure; receives on a socket link with
// wait flag 0 return 1 when nothing has arrived yet. A receive whose announced count is
// below 0 or above the capacity reads and discards the announced values and returns -1.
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
int ccsfar(int link, const float* values, int count);
int ccrfar(int link, int wait, float* buffer, int capacity, int* count);
int ccsscal(int link, const float* values, int count);
int ccrscal(int link, int wait, float* buffer, int capacity, int* count);
int ccsfl2(int link, const float* const* rows, int nrows, int ncols);
int ccrfl2(int link, int wait, float* const* rows, int nrows, int ncols);
int ccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols);
int ccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols);
int ccsnvec(int link, const float (*vecs)[3], int n);
int ccrnvec(int link, int wait, float (*vecs)[3], int n);

}  // namespace varnix
