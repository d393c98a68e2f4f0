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

void equation_record_to_image(const equation_record& r, equation_record_image* img) {
  std::memcpy(img->bytes, r.text, sizeof r.text);
  img->put_int(80, r.result_register);
  img->put_int(84, r.result_type);
  img->put_int(88, r.result_location);
  img->put_int(92, r.result_variable);
  img->put_int(96, r.instruction_count);
  img->put_int(100, r.operand_count);
  img->put_int(104, r.time_invariant);
  for (int i = 0; i < EQUATION_MAX_INSTRUCTIONS; ++i) img->put_pointer(kInstructionsAt + 4 * static_cast<size_t>(i));
  for (int i = 0; i < EQUATION_MAX_OPERANDS; ++i) img->put_pointer(kOperandsAt + 4 * static_cast<size_t>(i));
  size_t off = kTimeSlotsAt;
  for (const auto& table : r.time_slots)
    for (const auto& row : table)
      for (int32_t v : row) {
        img->put_int(off, v);
        off += 4;
      }
  for (size_t k = 0; k < 4; ++k) img->put_int(kTimeSlotCountsAt + 4 * k, r.time_slot_counts[k]);
}

void equation_record_from_image(const equation_record_image& img, equation_record* r) {
  std::memcpy(r->text, img.bytes, sizeof r->text);
  r->text[sizeof r->text - 1] = '\0';
  r->result_register = img.get_int(80);
  r->result_type = img.get_int(84);
  r->result_location = img.get_int(88);
  r->result_variable = img.get_int(92);
  r->instruction_count = img.get_int(96);
  r->operand_count = img.get_int(100);
  r->time_invariant = img.get_int(104);
  size_t off = kTimeSlotsAt;
  for (auto& table : r->time_slots)
    for (auto& row : table)
      for (int32_t& v : row) {
        v = img.get_int(off);
        off += 4;
      }
  for (size_t k = 0; k < 4; ++k) r->time_slot_counts[k] = img.get_int(kTimeSlotCountsAt + 4 * k);
}

void equations_reset() {
  for (auto& r : equation_table) r.reset();
}

}  // namespace varnix
