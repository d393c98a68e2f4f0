#include "server/calculator/equations.h"

#include <cstring>

namespace varnix {

std::array<std::unique_ptr<equation_record>, EQUATION_SLOTS> equation_table;

namespace {
constexpr size_t kInstructionsAt = 108;
constexpr size_t kOperandsAt = 508;
constexpr size_t kTimeSlotsAt = 908;
constexpr size_t kTimeSlotTableBytes = 3 * EQUATION_TIME_SLOTS * 4;
constexpr size_t kTimeSlotCountsAt = kTimeSlotsAt + 4 * kTimeSlotTableBytes;
static_assert(kTimeSlotCountsAt == 15308);
static_assert(kTimeSlotCountsAt + 16 == EQUATION_RECORD_IMAGE_BYTES);
}  // namespace

namespace {

// The record's image, one field list for both directions; the instruction and operand
// lists are pointer words.
void equation_image(image_io io, equation_record& r) {
  io.text(0, r.text, sizeof r.text);
  io.field(80, r.result_register);
  io.field(84, r.result_type);
  io.field(88, r.result_location);
  io.field(92, r.result_variable);
  io.field(96, r.instruction_count);
  io.field(100, r.operand_count);
  io.field(104, r.time_invariant);
  for (int i = 0; i < EQUATION_MAX_INSTRUCTIONS; ++i) io.pointer(kInstructionsAt + 4 * static_cast<size_t>(i));
  for (int i = 0; i < EQUATION_MAX_OPERANDS; ++i) io.pointer(kOperandsAt + 4 * static_cast<size_t>(i));
  size_t off = kTimeSlotsAt;
  for (auto& table : r.time_slots)
    for (auto& row : table)
      for (int32_t& v : row) {
        io.field(off, v);
        off += 4;
      }
  io.fields(kTimeSlotCountsAt, r.time_slot_counts);
}

}  // namespace

void equation_record_to_image(const equation_record& r, equation_record_image* img) {
  record_to_image(r, img->bytes, equation_image);
}

void equation_record_from_image(const equation_record_image& img, equation_record* r) {
  record_from_image(img.bytes, r, equation_image);
}

int find_equation_record(int result_type, int v) {
  for (int k = 0; k < EQUATION_SLOTS; ++k) {
    const auto& r = equation_table[static_cast<size_t>(k)];
    if (v == -1 ? !r : (r && r->result_type == result_type && r->result_variable == v)) return k;
  }
  return -1;
}

void free_equation_record(int slot) {
  if (slot >= 0 && slot < EQUATION_SLOTS) equation_table[static_cast<size_t>(slot)].reset();
}

void equations_reset() {
  for (auto& r : equation_table) r.reset();
}

}  // namespace varnix
