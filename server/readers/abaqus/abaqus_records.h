// The Abaqus results file (".fil") as a stream of records, in its two forms: binary
// (8-byte words in framed blocks of 4096 bytes) and ASCII (fields "I", "D", "A" after
// "*I"). Owns the open file, its form, the block and chunk buffers and the current record;
// hands out one record at a time with its key and stored offset, decodes a record into
// int, double and text arrays, and seeks back to a stored offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "server/readers/framed_records.h"

namespace varnix {

inline constexpr int ABQ_BLOCK_BYTES = 4096;       // data bytes of a binary block
inline constexpr int ABQ_BLOCK_FILE_BYTES = 4104;  // with its two length words
inline constexpr int ABQ_MAX_WORDS = 512;          // data words of one record
inline constexpr int ABQ_TEXT_CAP = 5000;          // ASCII record text, terminator included
inline constexpr int ABQ_TEXT_SLOT = 9;            // one text word and its terminator

// abaqus_file_form
inline constexpr int ABQ_ASCII = 0;
inline constexpr int ABQ_BINARY = 2;

// Results of abaqus_next_record.
inline constexpr int ABQ_RECORD = 1;
inline constexpr int ABQ_END = -11;
inline constexpr int ABQ_BAD = -1;
inline constexpr int ABQ_BAD_FRAME = -99;

extern std::FILE* abaqus_file;
extern int abaqus_file_form;
// Whether the ASCII record gather may take 64 characters a step (where the machine has the
// instructions); false keeps the general gather, which reads every text the same way.
inline bool abaqus_wide_gather_allowed = true;
// Whether runs of "D" fields may be read four at a time in AVX2 vectors (where the machine
// has it); false reads every field alone, to the same doubles.
inline bool abaqus_vector_reals_allowed = true;

// Whether runs of ASCII records (a label and three reals, or an element's label, type and
// nodes) may be read straight from the loaded chunk (where the machine has AVX2); false
// reads each one alone, to the same values.
inline bool abaqus_ascii_runs_allowed = true;

// A record decoded by abaqus_decode_record.
struct AbaqusFields {
  int nints = 0;
  int ndoubles = 0;
  int ntexts = 0;
  int32_t ints[ABQ_MAX_WORDS];
  double doubles[ABQ_MAX_WORDS];
  char texts[ABQ_MAX_WORDS][ABQ_TEXT_SLOT];
};

// The data words of the binary record last read, where they stand (valid until the next
// record is read), in the file's byte order; a word past the record reads as zeros. The
// model scan and the value readers take their few fields straight from it.
struct AbaqusWords {
  const unsigned char* data = nullptr;
  int count = 0;
  bool swap = false;
  const unsigned char* word(int i) const {
    static constexpr unsigned char zero[8] = {};
    return i >= 0 && i < count ? data + static_cast<size_t>(i) * 8 : zero;
  }
  int32_t int_at(int i) const { return load_i32(word(i), swap); }
  double double_at(int i) const { return load_f64(word(i), swap); }
};

// Keys whose binary records are a node or element label, then real values.
inline bool abaqus_label_then_values(int key) { return key == 101 || key == 104 || key == 201 || key == 1901; }

// The binary record last read as its words: true, or false in the ASCII form (whose
// records are decoded with abaqus_decode_record).
bool abaqus_record_words(AbaqusWords* w);

// Binary: the bytes of the loaded block after the record last read, where records of a
// run could follow, their start in *data; 0 in the ASCII form, with no block loaded or
// after a 2001 (whose block ends with it).
int abaqus_binary_rest(const unsigned char** data);
// Binary: the stream steps over the count records of `words` data words each at the start
// of the rest, the last of them the record read.
void abaqus_binary_step(int count, int words);

// Hands each record after the binary record w that lies whole in the loaded block, of the
// key and with as many words, to take(const AbaqusWords*) until take refuses one: false
// then. The heads are tested as the records are taken, in one walk; the stream stands
// after the whole run, also when take refused one of it.
template <class Take>
bool abaqus_each_of_run(int key, const AbaqusWords& w, Take take) {
  const unsigned char* run = nullptr;
  const size_t bytes = static_cast<size_t>(abaqus_binary_rest(&run));
  const int32_t length = w.count + 2;
  const size_t stride = 8 * static_cast<size_t>(length);
  int count = 0;
  bool taking = true;
  for (size_t at = 0; at + stride <= bytes; at += stride, ++count) {
    const unsigned char* head = run + at;
    if (load_i32(head, w.swap) != length || load_i32(head + 8, w.swap) != key) break;
    const AbaqusWords r{head + 16, w.count, w.swap};
    taking = taking && take(&r);
  }
  if (count > 0) abaqus_binary_step(count, w.count);
  return taking;
}

// Records of a label and three reals, as abaqus_label_reals_run hands them out.
inline constexpr int ABQ_RUN_CAP = 256;
struct AbaqusLabelReals {
  int32_t labels[ABQ_RUN_CAP];
  double values[ABQ_RUN_CAP][3];
};

// ASCII: reads on over the records after the one last read (of the key, read and decoded)
// while they are of its key with the same length and key fields, and hold one "I" then
// three "D" fields; up to ABQ_RUN_CAP of them go into out, each label and its reals as
// abaqus_decode_record gives them. Their count: the stream then stands after the last of
// them, which is the record read. A record the general path would read otherwise ends the
// run and is left to it; 0 in the binary form and with no such record next.
int abaqus_label_reals_run(int key, AbaqusLabelReals* out);

// Element records (a label, a type name, the node labels), as abaqus_element_run hands
// them out.
inline constexpr int ABQ_RUN_NODES = 27;
struct AbaqusElementRun {
  int32_t labels[ABQ_RUN_CAP];
  char types[ABQ_RUN_CAP][ABQ_TEXT_SLOT];
  int given[ABQ_RUN_CAP];  // node labels given
  int32_t nodes[ABQ_RUN_CAP][ABQ_RUN_NODES];
};
// The same for records of the key that hold one "I", one "A" and up to ABQ_RUN_NODES "I"
// fields: each label, type name and node labels as abaqus_decode_record gives them.
int abaqus_element_run(int key, AbaqusElementRun* out);

// Makes the open stream the record stream (form by the caller) and drops what was loaded.
void abaqus_attach(std::FILE* stream, int form);
// Closes the stream, if open.
void abaqus_close();
// Drops the loaded block or chunk and goes back to the start of the file.
void abaqus_rewind();

// 1 a record was read, -11 end of file, -1 a bad record, -99 the framing of the block at
// a record's start failed. key and offset are -1 unless a record was found.
int abaqus_next_record(int* key, long long* offset);
// Decodes the record last read: 1, or -1 for a bad ASCII field.
int abaqus_decode_record(int* nints, int* ndoubles, int* ntexts, int32_t* ints, double* doubles,
                         char (*texts)[ABQ_TEXT_SLOT]);
int abaqus_decode_record(AbaqusFields& f);
// Reads on to the first record of the key (decoded into f when decode is set): 1, or 0 when
// the end of the file or a bad record came first.
int abaqus_find_record(int key, AbaqusFields* f, int decode, long long* offset);
// Positions the stream at a stored offset (binary: a data-stream offset; ASCII: a file
// offset). 0, or the failed seek's result.
int abaqus_seek(std::FILE* stream, long long offset, int origin, int form);
// Seeks to a stored record offset; an ASCII offset is sought 3 characters early (at 0 when
// it is 3 or less), so that the record's '*' and a line break after it are read again.
int abaqus_seek_stored(long long offset);
// The stored offset of the stream's position (where the next record would start).
long long abaqus_stream_position();
// Binary: loads the next block when needed; the bytes left in it, -11 at the end of the
// file, -1 on bad framing.
int abaqus_read_binary_record();
// ASCII: refills the chunk when needed; 0, or 3 when a first read found nothing.
int abaqus_read_ascii_chunk();

long long abaqus_block_to_data_offset(long long p);
long long abaqus_data_to_block_offset(long long d);

// A scan that passes over bad records: what abaqus_next_record gives, except that a bad
// record met again at the same position ends the scan (-11), since reading on would only
// read that record forever. Records read whole whose key the pass table marks (keys below
// its size) are passed over too, within the record layer: the caller's loop would do
// nothing with them. Where a passed record lies whole in the loaded block or chunk, it is
// stepped over there without being gathered or handed out.
// Whether a pass table marks the key.
inline bool abaqus_passes(std::span<const uint8_t> pass, int key) {
  return key >= 0 && static_cast<size_t>(key) < pass.size() && pass[static_cast<size_t>(key)] != 0;
}

struct AbaqusScan {
  long long bad_at = -1;
  std::span<const uint8_t> pass;
  bool passes(int key) const { return abaqus_passes(pass, key); }
  int next(int* key, long long* offset);
};

void abaqus_records_reset();

}  // namespace varnix
