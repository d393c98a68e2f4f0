/*
 * Holds the stored equations in a fixed table of owning slots, converts a record to and from its
 * fixed-layout image, and checks a record's ranges. Both conversions run through one field list,
 * so writing and reading cannot disagree on an offset. The image carries no instructions or
 * operands, only blank words in their place. A record read from it therefore passes
 * equation_record_valid only once the caller has supplied as many of them as its counts say.
 */
#include "server/calculator/equations.h"

#include <cstring>

namespace varnix {

std::array<std::unique_ptr<equation_record>, EQUATION_SLOTS> equation_table;

namespace {
// The offsets add up from the fields: 80 bytes of text and seven 4-byte words make 108, then two
// lists of 100 words end at 508 and 908.
constexpr size_t kInstructionsAt = 108;
constexpr size_t kOperandsAt = 508;
constexpr size_t kTimeSlotsAt = 908;
// Three rows of 300 words are 3600 bytes; four such tables after 908 end at 15308, and the four
// counts bring the image to 15324.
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
  // A pointer takes 4 bytes in the image whatever its size in memory.
  for (int i = 0; i < EQUATION_MAX_INSTRUCTIONS; ++i) io.pointer(kInstructionsAt + 4 * static_cast<size_t>(i));
  for (int i = 0; i < EQUATION_MAX_OPERANDS; ++i) io.pointer(kOperandsAt + 4 * static_cast<size_t>(i));
  // Written table by table, then row by row: slot 5 of row 1 in table 2 lies at 908 + 7200 + 1200
  // + 20 = 9328.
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

// With v = -1 the result type is ignored.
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

namespace {
// Has to agree with EQUATION_REGISTERS, the size of the register array that these indices address.
constexpr int kRegisters = 300;
constexpr int kMaxVariables = 301;
bool known_opcode(int op) { return (op >= 0 && op <= 12) || (op >= 15 && op <= 20); }
}  // namespace

bool equation_record_valid(const equation_record& r) {
  // The counts come first because the loops below use them as array bounds.
  if (r.instruction_count < 0 || r.instruction_count > EQUATION_MAX_INSTRUCTIONS || r.operand_count < 0 ||
      r.operand_count > EQUATION_MAX_OPERANDS || r.result_register < 0 || r.result_register >= kRegisters ||
      r.result_type < -1 || r.result_type > 1)
    return false;
  for (int t = 0; t < 4; ++t) {
    const int n = r.time_slot_counts[static_cast<size_t>(t)];
    if (n < 0 || n > EQUATION_TIME_SLOTS) return false;
  }
  for (int k = 0; k < r.instruction_count; ++k) {
    const equation_instruction* in = r.instructions[static_cast<size_t>(k)].get();
    // arg_b must be in range even when arg_count is 1.
    if (in == nullptr || !known_opcode(in->opcode) || in->arg_count < 1 || in->arg_count > 2 || in->arg_a < 0 ||
        in->arg_a >= kRegisters || in->arg_b < 0 || in->arg_b >= kRegisters || in->result < 0 ||
        in->result >= kRegisters)
      return false;
  }
  for (int k = 0; k < r.operand_count; ++k) {
    const equation_operand* o = r.operands[static_cast<size_t>(k)].get();
    if (o == nullptr || o->reg < 0 || o->reg >= kRegisters || o->value_type < -1 || o->value_type > 1 ||
        o->component < 0 || o->component > 2)
      return false;
    switch (o->operand_kind) {
      case 0:
      case 1:
      case -1:
        if (o->source < 1 || o->source >= kMaxVariables) return false;
        break;
      case 10:
      case 11:
      case -11: {
        // The source of these kinds is a slot index in table 0, 1 or 2: with a count of 2, only 0
        // and 1 pass.
        const int t = o->operand_kind == 10 ? 0 : o->operand_kind == 11 ? 1 : 2;
        if (o->source < 0 || o->source >= r.time_slot_counts[static_cast<size_t>(t)]) return false;
        break;
      }
      case 2:
      case -2: break;
      default: return false;
    }
  }
  return true;
}

// The slots themselves remain, all null, so the next search for an empty one gives 0.
void equations_reset() {
  for (auto& r : equation_table) r.reset();
}

}  // namespace varnix
