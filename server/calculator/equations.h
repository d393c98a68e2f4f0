// The stored equations of "compute_math": the table of 300 `equation_record`s, each
// owning its compiled `equation_instruction`s and `equation_operand`s, and the 32-bit
// images in which the state archive keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "server/core/archive_frame.h"

namespace varnix {

inline constexpr int EQUATION_SLOTS = 300;
inline constexpr int EQUATION_MAX_INSTRUCTIONS = 100;
inline constexpr int EQUATION_MAX_OPERANDS = 100;
inline constexpr int EQUATION_TIME_SLOTS = 300;
inline constexpr size_t EQUATION_RECORD_IMAGE_BYTES = 15324;
inline constexpr size_t EQUATION_INSTRUCTION_IMAGE_BYTES = 20;
inline constexpr size_t EQUATION_OPERAND_IMAGE_BYTES = 28;

struct equation_instruction {
  int32_t arg_count = 0;
  int32_t arg_a = 0;
  int32_t arg_b = 0;
  int32_t opcode = 0;
  int32_t result = 0;
};
static_assert(sizeof(equation_instruction) == EQUATION_INSTRUCTION_IMAGE_BYTES);

struct equation_operand {
  int32_t value_type = 0;
  int32_t operand_kind = 0;
  int32_t source = 0;
  int32_t index = 0;
  int32_t component = 0;
  float literal = 0.0f;
  int32_t reg = 0;
};
static_assert(sizeof(equation_operand) == EQUATION_OPERAND_IMAGE_BYTES);

// Row 0 the variable, row 1 the time step, row 2 the operand index.
using time_slot_table = std::array<std::array<int32_t, EQUATION_TIME_SLOTS>, 3>;

struct equation_record {
  char text[80] = {};
  int32_t result_register = 0;
  int32_t result_type = 0;
  int32_t result_location = 0;
  int32_t result_variable = 0;
  int32_t instruction_count = 0;
  int32_t operand_count = 0;
  int32_t time_invariant = 0;
  std::array<std::unique_ptr<equation_instruction>, EQUATION_MAX_INSTRUCTIONS> instructions;
  std::array<std::unique_ptr<equation_operand>, EQUATION_MAX_OPERANDS> operands;
  // Scalar, vector, constant and coordinate time slots, and their counts in that order.
  std::array<time_slot_table, 4> time_slots{};
  std::array<int32_t, 4> time_slot_counts{};
};

using equation_record_image = record_image<EQUATION_RECORD_IMAGE_BYTES>;

// The record's image with its 200 pointer words written as 0.
void equation_record_to_image(const equation_record& r, equation_record_image* img);
// Every scalar field of the image into r; the pointer arrays are left untouched.
void equation_record_from_image(const equation_record_image& img, equation_record* r);

// The stored equations by slot; null for an empty slot.
extern std::array<std::unique_ptr<equation_record>, EQUATION_SLOTS> equation_table;

// For variable -1 the first empty slot; else the slot whose record has that result type
// and variable; -1 when there is none.
int find_equation_record(int result_type, int v);
// Releases the slot's record with its instructions and operands.
void free_equation_record(int slot);

// A record whose counts, opcodes, registers, operand kinds, sources and time slots are
// all in range: what may be run or restored from an archive.
bool equation_record_valid(const equation_record& r);

// Frees every stored equation.
void equations_reset();

}  // namespace varnix
