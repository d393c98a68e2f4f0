/*
 * Saves the part store to an archive with read_data, empties or resets the store, restores it and
 * compares the result with what was saved. The small tests check sizes and single fields; the rich
 * store adds variables, a skin and an iblanked block, and its original records are moved aside to
 * serve as the reference. Other tests overwrite one word of a good archive at a computed offset
 * and expect the restore to return -1 with a message on stderr. Those offsets rest on the archive
 * layout and on the exact store built, so a change to either moves them. The tests work through
 * global state, which has to be reset before a store is built.
 */
#include "server/store/store_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/native/geometry_file.h"
#include "server/native/read_section.h"
#include "server/session/archive.h"
#include "server/store/block_model.h"
#include "server/store/boundary_parts.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/trace_state.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/section_file.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::file_size;

// The archive stream f and the bytes and replace helpers come from SectionFile. SetUp clears only
// the global state, so tests also call it halfway to drop a store while keeping their file.
class ReadSection : public ::testing::Test, protected test::SectionFile {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

// These sizes are the archive's layout: a changed size shifts what follows it, and an archive
// written before the change no longer reads back. The offsets in the later tests build on the 144
// and 1288 bytes checked here.
TEST_F(ReadSection, FixedSizes) {
  EXPECT_EQ(sizeof(ORIG_IMAGE), 144u);
  EXPECT_EQ(AXIS_IMAGE_BYTES, 72u);
  EXPECT_EQ(PART_IMAGE_BYTES, 1288u);
  EXPECT_EQ(sizeof(PBUILD), PBUILD_IMAGE_BYTES);
  // With an empty store the archive is just its fixed fields, 65849 bytes in total, so a field
  // added to or dropped from the fixed part shows up here.
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // No parts, no lists, no file-part table.
  EXPECT_EQ(file_size(f), 4 + 311 * 82 + 48 + 5000 * 4 + 255 + 4 + 4 + 5000 * 4 + 4 + 8 + 4 + 4 + 4 + 8);
}

// A part with node and element arrays, border and feature data, ids and (unless told
// otherwise) a skin.
void build_rich_part(int slot, int number, bool with_skin = true) {
  // part_count is set to slot + 1, so slots have to be built in ascending order starting from 0;
  // building slot 0 after slot 1 would hide the second part.
  ASSERT_EQ(parts_alloc(slot), 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  part_slot_map[number] = slot;
  part_count = slot + 1;
  std::strcpy(p.description, "rich");
  p.file_lab_num = 12;
  p.file_seq_num = 3;
  p.from_block = 1;
  p.sweep_source_lab = -1;
  p.n3s_derived = 2;
  p.nnode = 4;
  p.num_elems[3] = 2;
  p.elem_maps_built = 1;
  p.geom_time = 1.5f;
  p.plane_normal[2] = 1.0;
  p.periodic_transform[3][3] = 2.0;
  p.periodic_info.instance = 5;
  p.feature_params[0] = 11;
  p.feature_params[1] = 22;
  p.feature_params[2] = 33;
  p.loaded = 1;
  p.ijk[1].count = 7;
  // Arrays indexed by node have one entry more than there are nodes, because nodes count from 1
  // and entry 0 is unused: four nodes need 5 columns here, and 5 entries in fnode_map and nodeid.
  // Connectivity rows count from 0, so two triangles need just 2 rows of 3.
  ASSERT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 5, 1), 1);
  for (int n = 1; n <= 4; ++n) (*p.coords)[0][static_cast<size_t>(n)] = static_cast<float>(n) * 0.5f;
  ASSERT_EQ(inpart_alloc(slot, ELECON, 3, 2, 3, 1), 1);
  (*p.ele_con[3])[1][2] = 4;
  // Unlike the connectivity, these two maps get a row more than there are elements, 3 for two
  // triangles; the value set in row 2 proves that the last row is archived.
  ASSERT_EQ(inpart_alloc(slot, ELEMAPC, 3, 3, 2, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEMAPT, 3, 3, 2, 1), 1);
  (*p.ele_map_c[3])[2][1] = 1;
  (*p.ele_map_t[3])[2][1] = 3;
  ASSERT_EQ(inpart_alloc(slot, FNODE_MAP, 0, 5, 1, 1), 1);
  p.fnode_map[4] = 40;
  ASSERT_EQ(inpart_alloc(slot, NODEID, 0, 5, 1, 1), 1);
  p.nodeid[3] = 300;
  ASSERT_EQ(inpart_alloc(slot, ELEID, 3, 2, 1, 1), 1);
  p.eleid[3][1] = 77;
  p.num_border_nodes = 2;
  p.border_match_built = 1;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP, 0, 3, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, BORDMATCH, 0, 3, 1, 1), 1);
  p.border_map[2] = 4;
  p.border_match[1] = 2;
  p.num_border_elems[1] = 1;
  ASSERT_EQ(inpart_alloc(slot, BORDMAP_ELEM, 0, 1, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEBORD, 1, 1, 2, 1), 1);
  p.ele_con_border[1][0][1] = 3;
  p.elem_border_parent_type[0] = 3;
  p.elem_border_parent_el[0] = 1;
  p.num_feature_nodes = 1;
  p.num_feature_elems[2] = 1;
  ASSERT_EQ(inpart_alloc(slot, FEATMAP, 0, 2, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, FEATMAP_ELEM, 0, 1, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(slot, ELEFEAT, 2, 1, 3, 1), 1);
  p.feature_map[1] = 2;
  p.ele_con_feature[2][0][2] = 4;
  // build_rich_store stops here, since it adds values and a quad border face first and then makes
  // a skin of its own that also has a quad row.
  if (!with_skin) return;
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART& s = *p.skin;
  // On a skin this field holds the slot of the parent, not the part number that it holds on a
  // part.
  s.gui_part_num = slot;
  std::strcpy(s.description, "Skin of internal 0");
  s.nnode = 2;
  s.num_elems[11] = 1;
  ASSERT_EQ(skinpart_alloc(&s, slot, PCOORD, 0, 3, 3, 1), 1);
  (*s.coords)[2][2] = 9.0f;
  // One work cell of type 11 takes six node columns. Only places 1 and 5 are set, so the test can
  // tell the full row from the two-node bar row that the restore derives from it.
  ASSERT_EQ(skinpart_alloc(&s, slot, ELECON, 11, 1, 6, 1), 1);
  (*s.ele_con[11])[0][1] = 2;
  (*s.ele_con[11])[0][5] = 6;
}

TEST_F(ReadSection, SaveResetRestoreGivesTheSameParts) {
  Node_Labels = 1;
  Element_Labels = 1;
  build_rich_part(0, 3);
  build_rich_part(1, 8);
  // The arrays still have two rows at this point. The save goes by num_elems, so the restored
  // connectivity is expected to have a single row, which the last check of this test reads.
  Parts[1]->num_elems[3] = 1;  // the second part keeps only one element
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // The store is emptied by hand, not through a reset, so the label settings stay on. The slot map
  // is filled with -1 so that a correct entry afterwards can only have come from the archive.
  parts_free_all();
  part_count = 0;
  std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
  std::rewind(f);
  ASSERT_EQ(read_data(f, BACKUP_RESTORE), 1);
  ASSERT_EQ(part_count, 2);
  EXPECT_EQ(part_slot_map[8], 1);
  const PART& p = *Parts[0];
  EXPECT_EQ(p.gui_part_num, 3);
  EXPECT_STREQ(p.description, "rich");
  EXPECT_EQ(p.file_lab_num, 12u);
  EXPECT_EQ(p.file_seq_num, 3u);
  EXPECT_EQ(p.from_block, 1u);
  EXPECT_EQ(p.sweep_source_lab, -1);
  EXPECT_EQ(p.n3s_derived, 1);  // a stored 2 reads back as 1
  EXPECT_EQ(p.geom_time, 1.5f);
  EXPECT_EQ(p.plane_normal[2], 1.0);
  EXPECT_EQ(p.periodic_transform[3][3], 2.0);
  EXPECT_EQ(p.periodic_info.instance, 5u);
  EXPECT_EQ(p.feature_params[0], 11);
  EXPECT_EQ(p.feature_params[1], 22);
  EXPECT_EQ(p.feature_params[2], 33);
  EXPECT_EQ(p.ijk[1].count, 7);
  EXPECT_EQ(p.loaded, 1);
  EXPECT_EQ((*p.coords)[0][4], 2.0f);
  EXPECT_EQ((*p.ele_con[3])[1][2], 4);
  EXPECT_EQ((*p.ele_map_c[3])[2][1], 1);
  EXPECT_EQ((*p.ele_map_t[3])[2][1], 3);
  EXPECT_EQ(p.fnode_map[4], 40);
  EXPECT_EQ(p.nodeid[3], 300);
  EXPECT_EQ(p.eleid[3][1], 77);
  EXPECT_EQ(p.border_map[2], 4);
  EXPECT_EQ(p.border_match[1], 2);
  EXPECT_EQ(p.ele_con_border[1][0][1], 3);
  EXPECT_EQ(p.elem_border_parent_type[0], 3);
  EXPECT_EQ(p.elem_border_parent_el[0], 1);
  EXPECT_EQ(p.feature_map[1], 2);
  EXPECT_EQ(p.ele_con_feature[2][0][2], 4);
  ASSERT_TRUE(p.skin);
  EXPECT_STREQ(p.skin->description, "Skin of internal 0");
  EXPECT_EQ(p.skin->feature_params[1], 1);
  EXPECT_EQ((*p.skin->coords)[2][2], 9.0f);
  EXPECT_EQ((*p.skin->ele_con[11])[0][5], 6);
  EXPECT_EQ((*p.skin->ele_con[1])[0][1], 2);  // the bar rows keep the first two nodes
  EXPECT_EQ(Parts[1]->num_elems[3], 1);
  EXPECT_EQ(Parts[1]->ele_con[3]->rows, 1);
}

TEST_F(ReadSection, ElementIdsAreLeftOutWithoutElementLabels) {
  Node_Labels = 0;
  Element_Labels = 0;
  build_rich_part(0, 3);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const long without = file_size(f);
  std::fclose(f);
  // A fresh file is needed because the save writes at the current position: reusing the old one
  // would append, and the size would then cover both archives.
  f = std::tmpfile();
  Element_Labels = 1;
  Node_Labels = 1;
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // The flag and the two ids of type 3, and the five node ids.
  EXPECT_EQ(file_size(f) - without, 4 + 8 + 20);
}

TEST_F(ReadSection, HostileCountsAndTruncationAreRefusedWithoutLosingTheStore) {
  build_rich_part(0, 3);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = bytes();
  const size_t head = 4 + 311 * 82;
  // This sum holds for exactly one part, whose 144-byte record is the only one of its kind before
  // the summary. It gives 65977, and the node and element counts are then reached as four-byte
  // words after the summary count.
  const size_t summary0 = head + 48 + 20000 + 255 + 4 + 4 + 20000 + 144 + 4 + 8 + 4;
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
    bool keeps_store;
  } cases[] = {
      {"part count", head + 3 * 4, 5001, true},
      {"negative part count", head + 3 * 4, -1, true},
      {"slot map entry", head + 48 + 4 * 3, 4000, true},
      {"match pairs", head + 48 + 20000 + 255, 1 << 29, false},
      {"summary count", summary0, 56, false},
      {"node count", summary0 + 4 + 11 * 4, 1 << 30, false},
      {"element count", summary0 + 4 + 32 * 4, -7, false},
  };
  // keeps_store marks the counts that are refused before the held parts are touched, so part_count
  // is still 1. For the counts further on the restore has already begun to replace the store, and
  // nothing is expected of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = good;
    std::memcpy(&b[c.offset], &c.value, 4);
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
    if (c.keeps_store) {
      EXPECT_EQ(part_count, 1);
    }
    // A refused restore can leave the store half replaced, so it is reset and built again before
    // the next case.
    SetUp();
    build_rich_part(0, 3);
  }
  // The cuts fall inside the first word, inside the slot map (which spans bytes 25554 to 45553)
  // and five bytes before the end, so a short read is met early, in the middle and at the very
  // last fields.
  for (size_t cut : {size_t{2}, size_t{30000}, good.size() - 5}) {
    std::vector<unsigned char> b(good.begin(), good.begin() + static_cast<long>(cut));
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
  }
}

// ---- the rich store, saved, reset and restored, compared field by field ----------------

enum : int { V_SCA = 1, V_VEC = 2, V_TEN = 3, V_CPLX_NODE = 4, V_ENOD = 5, V_OFF = 6, V_CPLX_ELEM = 7 };

// The location is kept in vref, and give_values reads it from there to size the arrays, so a
// variable has to be defined before it gets values. numvars only grows, which lets the slots be
// defined in any order.
void define_var(int v, int type, int location, bool complex, bool active) {
  ASSERT_GE(vars_init_slot(v, complex ? 1 : 0, 0, 1), 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.defined = 1;
  f.active = active ? 1 : 0;
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  Vsum.numvars = std::max(Vsum.numvars, v);
}

// The variable table of the rich store. The results section carries it in a full archive;
// until that section is built a restore finds it set up again by the caller.
void define_rich_variables() {
  define_var(V_SCA, SCALAR, PER_NODE, false, true);
  define_var(V_VEC, VECTOR, PER_ELEM, false, true);
  define_var(V_TEN, TENSOR, PER_NODE, false, true);
  define_var(V_CPLX_NODE, SCALAR, PER_NODE, true, true);
  define_var(V_ENOD, SCALAR, PER_ENOD, false, true);
  // This is the one inactive variable. It gets values like the others, yet expect_store_restored
  // wants no record for it after a restore.
  define_var(V_OFF, SCALAR, PER_NODE, false, false);
  define_var(V_CPLX_ELEM, SCALAR, PER_ELEM, true, true);
  ASSERT_EQ(vars_merge_field(SCALAR, PER_NODE, nullptr), FIELD_VAR);
  field_var_reset = 0;
}

// Visits the node values before the element values, and within each the rn or re set before in or
// ie; a set that is not allocated is skipped. The callback gets a reference, so it can write as
// well as read, and the fixed order makes the values it assigns repeatable.
template <class Fn>
void for_each_value(PVAR& pv, Fn fn) {
  for (PVAR_NODES* n : {pv.rn.get(), pv.in.get()}) {
    if (n == nullptr) continue;
    for (float& x : n->sca) fn(x);
    for (auto& c : n->vec)
      for (float& x : c) fn(x);
    for (auto& c : n->ten)
      for (float& x : c) fn(x);
  }
  for (PVAR_ELEMS* e : {pv.re.get(), pv.ie.get()}) {
    if (e == nullptr) continue;
    for (auto& b : e->type) {
      for (float& x : b.sca.block) fn(x);
      for (auto& c : b.vec.block)
        for (float& x : c) fn(x);
      for (auto& c : b.ten.block)
        for (float& x : c) fn(x);
    }
  }
}

// Values of v on a part (skin 0) or its skin (skin 1), every float distinct.
void give_values(int slot, int skin, int v, float seed, float time) {
  // The skin has to exist before it is given values, because its pointer is followed without a
  // check. The variable's slot must be filled too, as its location is read here.
  const FVAR& f = *Vars[static_cast<size_t>(v)];
  ASSERT_EQ(inpvar_alloc(slot, skin, v, static_cast<int>(f.vref), 1), 1);
  PART* rec = skin ? Parts[static_cast<size_t>(slot)]->skin.get() : Parts[static_cast<size_t>(slot)].get();
  PVAR& pv = *rec->va[static_cast<size_t>(v)];
  // Steps of 0.25 are exact in a float at these sizes, so the comparisons can ask for equality.
  // The seeds keep the variables apart: starting from 100, there is room for 400 values before the
  // next seed, 200, so values restored to the wrong variable are noticed.
  float k = seed;
  for_each_value(pv, [&](float& x) {
    x = k;
    k += 0.25f;
  });
  pv.time = time;
  pv.has_defined = 1;
  // Odd variable numbers get 1 and even ones 0, so both states of the flag pass through the
  // archive.
  pv.has_undefined = v % 2;
}

// Part 3 in slot 0: the rich unstructured part with values of every kind and a skin;
// part 5 in slot 1: an iblanked 3 x 3 x 2 block showing its blanked side.
void build_rich_store() {
  Node_Labels = 1;
  Element_Labels = 1;
  // The variables come first because give_values looks up their type and location.
  define_rich_variables();
  build_rich_part(0, 3, false);
  PART& p = *Parts[0];
  Origs[0]->nnode = 4;
  Origs[0]->num_elems[TRIA3] = 2;
  // A quad border face, so the skin carries a quad row too.
  p.num_border_elems[QUAD4] = 1;
  // The part now has two border elements, the bar and the quad, so the parent lists are allocated
  // again with two entries. Both entries are written below, so nothing depends on whether the
  // second allocation keeps the old contents.
  ASSERT_EQ(inpart_alloc(0, BORDMAP_ELEM, 0, 2, 1, 1), 1);
  ASSERT_EQ(inpart_alloc(0, ELEBORD, QUAD4, 1, 4, 1), 1);
  p.ele_con_border[QUAD4][0][3] = 2;
  p.elem_border_parent_type[1] = TRIA3;
  p.elem_border_parent_el[1] = 0;
  p.elem_border_parent_type[0] = 3;
  p.elem_border_parent_el[0] = 1;
  // The fractional time is deliberate: the archive keeps whole times, so 2.75 must come back as
  // 2.0, which a rounding to 3 would fail.
  give_values(0, 0, V_SCA, 1.0f, 2.75f);
  Parts[0]->va[V_SCA]->flags |= PVAR_AVERAGED;
  give_values(0, 0, V_VEC, 100.0f, 3.0f);
  give_values(0, 0, V_TEN, 200.0f, 3.0f);
  give_values(0, 0, V_CPLX_NODE, 300.0f, 1.0f);
  give_values(0, 0, V_ENOD, 400.0f, 1.0f);
  // V_OFF is given values although it is inactive, since otherwise its absence from the archive
  // would prove nothing.
  give_values(0, 0, V_OFF, 500.0f, 1.0f);
  give_values(0, 0, V_CPLX_ELEM, 600.0f, 1.0f);
  give_values(0, 0, FIELD_VAR, 700.0f, 4.0f);

  ASSERT_EQ(parts_skin_alloc(0), 1);
  PART& s = *p.skin;
  s.gui_part_num = 0;
  std::strcpy(s.description, "Skin of internal 0");
  // The restore gives a skin the value 1 here, and the two skin images are compared byte for byte
  // afterwards, so the record has to start out with the same value.
  s.feature_params[1] = 1;
  s.nnode = 2;
  s.num_elems[11] = 1;
  s.num_elems[QUAD4] = 1;
  ASSERT_EQ(skinpart_alloc(&s, 0, PCOORD, 0, 3, 3, 1), 1);
  (*s.coords)[2][2] = 9.0f;
  ASSERT_EQ(skinpart_alloc(&s, 0, ELECON, 11, 1, 6, 1), 1);
  (*s.ele_con[11])[0][0] = 1;
  (*s.ele_con[11])[0][1] = 2;
  (*s.ele_con[11])[0][5] = 6;
  ASSERT_EQ(skinpart_alloc(&s, 0, ELECON, QUAD4, 1, 4, 1), 1);
  (*s.ele_con[QUAD4])[0][2] = 3;
  // Only the field variable has values on the skin. The restore itself allocates room there for
  // the variables named in the lists below.
  give_values(0, 1, FIELD_VAR, 800.0f, 5.0f);

  // The part has to land in slot 1, because the lists below and the offsets of the damaged
  // archives assume two parts in this order. Its 3 x 3 x 2 nodes make 2 * 2 * 1 = 4 cells.
  const int blk = test::make_block_part(5, 3, 3, 2, true);
  ASSERT_EQ(blk, 1);
  PART& b = *Parts[1];
  (*b.iblank)[1].value = 0;
  b.iblank_select = 0;
  // The codes are worked out from the iblank values and the selection, so both must be set first.
  // With one node blanked, fewer than 4 cells are shown, which separates a count of cells from a
  // count of elements.
  ASSERT_EQ(block_assign_cell_codes(blk), 1);
  ASSERT_LT(b.num_elems[HEXA8], b.num_cells);  // fewer cells shown than the block has
  b.num_border_nodes = 1;
  ASSERT_EQ(inpart_alloc(blk, BORDMAP, 0, 2, 1, 1), 1);
  b.border_map[1] = 7;
  give_values(blk, 0, V_SCA, 900.0f, 1.0f);
  give_values(blk, 0, V_VEC, 1000.0f, 1.0f);
  give_values(blk, 0, V_CPLX_ELEM, 1100.0f, 1.0f);

  // These lists decide which variables the restored skin gets room for: V_VEC, V_SCA and
  // V_CPLX_ELEM are in them, while V_TEN is left out and must not appear there. Their lengths also
  // enter the offsets used to damage the archive.
  Vsum.numlisvec = 1;
  Vsum.veclis[0] = V_VEC;
  Vsum.numlissca = 2;
  Vsum.scalis[0] = V_SCA;
  Vsum.scalis[1] = V_CPLX_ELEM;
  trace_point_vectors[0][5] = 6.5f;
  trace_point_scalars[1][1] = -2.0f;
  skin_search_parts.count = 1;
  skin_search_parts.slots[0] = 1;
}

template <class T>
void expect_same_fast(const FastArray2<T>& a, const FastArray2<T>& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.cols, b.cols);
  EXPECT_TRUE(a.block == b.block);
}
// Both arrays must be present or both absent. The assertion leaves this helper on a mismatch, so
// an absent array is never dereferenced.
template <class T>
void expect_same_fast(const SharedArray<FastArray2<T>>& a, const SharedArray<FastArray2<T>>& b) {
  ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
  if (a) expect_same_fast(*a, *b);
}
template <class A>
void expect_same_shared(const SharedArray<A>& a, const SharedArray<A>& b) {
  ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b));
  if (a) {
    EXPECT_TRUE(*a == *b);
  }
}

void expect_same_values(const PVAR& a, const PVAR& b) {
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.has_defined, b.has_defined);
  EXPECT_EQ(a.has_undefined, b.has_undefined);
  // The saved time is truncated before the comparison, so `a` has to be the record as saved and
  // `b` the restored one; swapping them would fail for a time such as 2.75.
  EXPECT_EQ(std::trunc(a.time), b.time);  // the archive keeps whole times
  for (int n = 0; n < 2; ++n) {
    const PVAR_NODES* x = n ? a.in.get() : a.rn.get();
    const PVAR_NODES* y = n ? b.in.get() : b.rn.get();
    // The presence of each set is compared first. A set missing from both is skipped, and one
    // missing from a single side ends the comparison before it is dereferenced.
    ASSERT_EQ(x != nullptr, y != nullptr);
    if (x == nullptr) continue;
    EXPECT_EQ(x->sca, y->sca);
    EXPECT_EQ(x->vec, y->vec);
    EXPECT_EQ(x->ten, y->ten);
  }
  for (int n = 0; n < 2; ++n) {
    const PVAR_ELEMS* x = n ? a.ie.get() : a.re.get();
    const PVAR_ELEMS* y = n ? b.ie.get() : b.re.get();
    ASSERT_EQ(x != nullptr, y != nullptr);
    if (x == nullptr) continue;
    // Types without elements are compared as well, so rows that the restore allocated for the
    // wrong type are caught.
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      SCOPED_TRACE(t);
      expect_same_fast(x->type[t].sca, y->type[t].sca);
      expect_same_fast(x->type[t].vec, y->type[t].vec);
      expect_same_fast(x->type[t].ten, y->type[t].ten);
    }
  }
}

// Every field the archive carries; `was` is the record as saved.
void expect_same_part(const PART& was, const PART& now) {
  EXPECT_EQ(now.gui_part_num, was.gui_part_num);
  EXPECT_EQ(now.file_lab_num, was.file_lab_num);
  EXPECT_EQ(now.file_seq_num, was.file_seq_num);
  EXPECT_EQ(now.from_block, was.from_block);
  EXPECT_EQ(now.sweep_source_lab, was.sweep_source_lab);
  EXPECT_EQ(now.part_type, was.part_type);
  EXPECT_EQ(now.has_nsided, was.has_nsided);
  EXPECT_STREQ(now.description, was.description);
  EXPECT_EQ(now.loaded, was.loaded);
  // The save of 2 and its return as 1 is the one deliberate difference among these fields; other
  // values have to come back unchanged.
  EXPECT_EQ(now.n3s_derived, was.n3s_derived == 2 ? 1 : was.n3s_derived);
  EXPECT_EQ(now.dimension_state, was.dimension_state);
  EXPECT_EQ(now.normal_cached, was.normal_cached);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(now.plane_normal[i], was.plane_normal[i]);
  EXPECT_EQ(now.elem_maps_built, was.elem_maps_built);
  EXPECT_EQ(now.nsided_maps_built, was.nsided_maps_built);
  EXPECT_EQ(now.periodic_info.frame, was.periodic_info.frame);
  EXPECT_EQ(now.periodic_info.second, was.periodic_info.second);
  EXPECT_EQ(now.periodic_info.instance, was.periodic_info.instance);
  EXPECT_EQ(std::memcmp(now.periodic_transform, was.periodic_transform, sizeof was.periodic_transform), 0);
  EXPECT_EQ(std::memcmp(now.periodic_translation, was.periodic_translation, sizeof was.periodic_translation), 0);
  EXPECT_EQ(now.periodic_source, was.periodic_source);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(now.feature_params[i], was.feature_params[i]);
  EXPECT_EQ(now.border_match_built, was.border_match_built);
  EXPECT_EQ(now.structured_kind, was.structured_kind);
  EXPECT_EQ(now.cell_type, was.cell_type);
  EXPECT_EQ(now.num_cells, was.num_cells);
  EXPECT_EQ(now.num_cell_elems, was.num_cell_elems);
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(now.ijk[a].min, was.ijk[a].min);
    EXPECT_EQ(now.ijk[a].max, was.ijk[a].max);
    EXPECT_EQ(now.ijk[a].step, was.ijk[a].step);
    EXPECT_EQ(now.ijk[a].count, was.ijk[a].count);
    expect_same_shared(was.ijk[a].grid, now.ijk[a].grid);
    expect_same_shared(was.ijk[a].rgrid, now.ijk[a].rgrid);
  }
  ASSERT_EQ(static_cast<bool>(now.iblank), static_cast<bool>(was.iblank));
  if (was.iblank) {
    // The sizes are asserted first, since the memcmp below takes its length from the saved record
    // and would read past the end of a shorter one.
    ASSERT_EQ(now.iblank->size(), was.iblank->size());
    EXPECT_EQ(std::memcmp(now.iblank->data(), was.iblank->data(), was.iblank->size() * sizeof(IBLANK_REC)), 0);
  }
  EXPECT_EQ(now.free_axes[0], was.free_axes[0]);
  EXPECT_EQ(now.free_axes[1], was.free_axes[1]);
  EXPECT_EQ(now.iblank_select, was.iblank_select);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(now.num_elems[t], was.num_elems[t]);
    expect_same_fast(was.ele_con[t], now.ele_con[t]);
    expect_same_fast(was.ele_map_c[t], now.ele_map_c[t]);
    expect_same_fast(was.ele_map_t[t], now.ele_map_t[t]);
    EXPECT_EQ(now.eleid[t], was.eleid[t]);
  }
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
    EXPECT_EQ(now.num_border_elems[t], was.num_border_elems[t]);
    expect_same_fast(was.ele_con_border[t], now.ele_con_border[t]);
  }
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) {
    EXPECT_EQ(now.num_feature_elems[t], was.num_feature_elems[t]);
    expect_same_fast(was.ele_con_feature[t], now.ele_con_feature[t]);
  }
  EXPECT_EQ(now.nnode, was.nnode);
  expect_same_shared(was.coords, now.coords);
  EXPECT_EQ(now.nodeid, was.nodeid);
  EXPECT_EQ(now.geom_time, was.geom_time);
  EXPECT_EQ(now.geom_changed, was.geom_changed);
  EXPECT_EQ(now.num_border_nodes, was.num_border_nodes);
  EXPECT_EQ(now.border_map, was.border_map);
  EXPECT_EQ(now.elem_border_parent_el, was.elem_border_parent_el);
  EXPECT_EQ(now.elem_border_parent_type, was.elem_border_parent_type);
  EXPECT_EQ(now.border_match, was.border_match);
  EXPECT_EQ(now.num_feature_nodes, was.num_feature_nodes);
  EXPECT_EQ(now.feature_map, was.feature_map);
  EXPECT_EQ(now.elem_feature_parent_el, was.elem_feature_parent_el);
  EXPECT_EQ(now.elem_feature_parent_type, was.elem_feature_parent_type);
  EXPECT_EQ(now.num_undev_vertex, was.num_undev_vertex);
  EXPECT_EQ(now.fnode_map, was.fnode_map);
}

// The store's records, taken out of the table so that a restore builds fresh ones.
struct KeptStore {
  std::vector<std::unique_ptr<PART>> parts;
  std::vector<std::unique_ptr<ORIG>> origs;
  int slot_map[MAXPART];
};

KeptStore take_store() {
  KeptStore k;
  for (int s = 0; s < part_count; ++s) {
    // The owning pointers are moved out before parts_free_all runs, so the records outlive the
    // clearing of the table. The emptied entries make the restore work with records of its own
    // instead of ones that already hold the expected values.
    k.parts.push_back(std::move(Parts[static_cast<size_t>(s)]));
    k.origs.push_back(std::move(Origs[static_cast<size_t>(s)]));
  }
  // The map has to be copied before it is filled with -1 below.
  std::memcpy(k.slot_map, part_slot_map, sizeof k.slot_map);
  parts_free_all();
  part_count = 0;
  std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
  return k;
}

// Meant for the store of build_rich_store only: the second half takes for granted that slot 0 has
// a skin with one work cell and one quad. The variable table must be defined when it is called,
// since numvars bounds the loop over values.
void expect_store_restored(const KeptStore& k) {
  ASSERT_EQ(part_count, static_cast<int>(k.parts.size()));
  EXPECT_EQ(std::memcmp(part_slot_map, k.slot_map, sizeof k.slot_map), 0);
  for (int s = 0; s < part_count; ++s) {
    SCOPED_TRACE(s);
    const PART& was = *k.parts[static_cast<size_t>(s)];
    const PART& now = *Parts[static_cast<size_t>(s)];
    expect_same_part(was, now);
    EXPECT_EQ(Origs[static_cast<size_t>(s)]->nnode, k.origs[static_cast<size_t>(s)]->nnode);
    EXPECT_EQ(std::memcmp(Origs[static_cast<size_t>(s)]->num_elems, k.origs[static_cast<size_t>(s)]->num_elems,
                          sizeof(ORIG::num_elems)),
              0);
    for (int v = 0; v <= Vsum.numvars; ++v) {
      SCOPED_TRACE(v);
      // A variable should be present exactly when the saved part had it and it is active. The
      // check runs in both directions, so a value record that the restore invents fails too.
      const bool archived = v != V_OFF && was.va[static_cast<size_t>(v)] != nullptr;
      ASSERT_EQ(now.va[static_cast<size_t>(v)] != nullptr, archived);
      if (archived) {
        expect_same_values(*was.va[static_cast<size_t>(v)], *now.va[static_cast<size_t>(v)]);
      }
    }
  }
  // The skin: its record's words, coordinates, work cells, quads and field values; the bar
  // rows keep the first two nodes of each work cell; the listed variables get six nodes'
  // room at their own locations.
  const PART& was = *k.parts[0]->skin;
  ASSERT_TRUE(Parts[0]->skin);
  const PART& now = *Parts[0]->skin;
  // Comparing whole images also covers words of the skin record that have no check of their own
  // here.
  unsigned char a[PART_IMAGE_BYTES], b[PART_IMAGE_BYTES];
  part_to_image(was, a);
  part_to_image(now, b);
  EXPECT_EQ(std::memcmp(a, b, PART_IMAGE_BYTES), 0);
  expect_same_shared(was.coords, now.coords);
  expect_same_fast(was.ele_con[11], now.ele_con[11]);
  expect_same_fast(was.ele_con[QUAD4], now.ele_con[QUAD4]);
  ASSERT_TRUE(now.ele_con[BAR2]);
  EXPECT_EQ((*now.ele_con[BAR2])[0][0], 1);
  EXPECT_EQ((*now.ele_con[BAR2])[0][1], 2);
  ASSERT_TRUE(now.va[FIELD_VAR]);
  expect_same_values(*was.va[FIELD_VAR], *now.va[FIELD_VAR]);
  ASSERT_TRUE(now.va[V_SCA] && now.va[V_SCA]->rn);
  // One work cell has six nodes, and with the unused entry 0 that makes 7 scalars.
  EXPECT_EQ(now.va[V_SCA]->rn->sca.size(), 7u);
  ASSERT_TRUE(now.va[V_VEC] && now.va[V_VEC]->re);
  EXPECT_EQ(now.va[V_VEC]->re->type[11].vec.rows, 1);
  EXPECT_EQ(now.va[V_VEC]->re->type[QUAD4].vec.rows, 1);
  ASSERT_TRUE(now.va[V_CPLX_ELEM] && now.va[V_CPLX_ELEM]->ie);
  EXPECT_FALSE(now.va[V_TEN]);
  EXPECT_EQ(now.nnode, was.nnode);
}

TEST_F(ReadSection, RichStoreComesBackFieldByField) {
  build_rich_store();
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  KeptStore kept = take_store();
  // The lists, a trace value and the search count are cleared so that the checks below can pass
  // only on what the archive brings back. The variable table stays, because this section does not
  // carry it.
  Vsum.numlisvec = Vsum.numlissca = 0;
  trace_point_vectors[0][5] = 0.0f;
  skin_search_parts.count = 0;
  std::rewind(f);
  ASSERT_EQ(read_data(f, BACKUP_RESTORE), 1);
  expect_store_restored(kept);
  EXPECT_EQ(Vsum.numlissca, 2);
  EXPECT_EQ(Vsum.scalis[1], V_CPLX_ELEM);
  EXPECT_EQ(trace_point_vectors[0][5], 6.5f);
  EXPECT_EQ(trace_point_scalars[1][1], -2.0f);
  EXPECT_EQ(skin_search_parts.count, 1);
  EXPECT_EQ(Parts[0]->va[V_SCA]->time, 2.0f);  // a stored 2.75 comes back as 2.0
  // A second save of the restored store is byte for byte the first (but for the one word
  // that the restore rewrites).
  const std::vector<unsigned char> first = bytes();
  // The restore turned the stored 2 into 1. Setting it back leaves the second save nothing to
  // differ in, so any other byte that changed on the way fails the comparison.
  Parts[0]->n3s_derived = 2;
  std::fclose(f);
  f = std::tmpfile();
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  EXPECT_TRUE(bytes() == first);
}

// "data backup" as the client drives it: mode, file, archive name, header, version and
// data folder in, the two status answers out.
std::vector<int> run_data_backup(int mode, const std::string& file) {
  // The pair is made anew for each call, because a reset of the state empties the link table. The
  // whole request is sent before data_backup runs: both ends are used from this one thread, so
  // nobody could supply a missing field once the read has started. The order of the sends is the
  // order in which the fields are read.
  test::LinkPair lp;
  const int p = lp.peer();
  const std::string name = "rich";
  const int header[7] = {3, 11, 12, 2001, 2002, 2003, 2004};
  const float version = 8.0f;
  const std::string dir = "./";
  EXPECT_EQ(ccsint(p, mode), 0);
  EXPECT_EQ(ccsstr(p, file.c_str(), static_cast<int>(file.size())), 0);
  EXPECT_EQ(ccsstr(p, name.c_str(), static_cast<int>(name.size())), 0);
  EXPECT_EQ(ccsiar(p, header, 7), 0);
  EXPECT_EQ(ccsfar(p, &version, 1), 0);
  EXPECT_EQ(ccsstr(p, dir.c_str(), static_cast<int>(dir.size())), 0);
  testing::internal::CaptureStderr();
  data_backup();
  testing::internal::GetCapturedStderr();
  std::vector<int> replies;
  // Reading only while bytes are pending keeps the loop from waiting for an answer that never
  // comes. A missing or extra reply then shows up as a list of the wrong length.
  while (lp.pending_bytes() > 0) {
    int v = 0;
    if (ccrint(p, 1, &v) != 0) break;
    replies.push_back(v);
  }
  return replies;
}

TEST_F(ReadSection, DataBackupSavesAndRestoresALoadedStore) {
  test::TempDir dir;
  const std::string file = dir.file("rich.bkp");
  build_rich_store();
  block_count = 1;
  Idim = {3};
  Jdim = {3};
  Kdim = {2};
  // Both lists get as many entries as bnd_capacity states; bnd_count is the number of them in use.
  Bnd_list.assign(100, bnd_name{});
  Bnd_map.assign(100, 0);
  bnd_capacity = 100;
  std::strcpy(Bnd_list[0].data(), "wall");
  Bnd_map[0] = -4;
  bnd_count = 1;
  EXPECT_EQ(run_data_backup(BACKUP_SAVE, file), (std::vector<int>{1, 1}));

  // The reference records must be taken out before the reset on the next line, which clears the
  // store. The labels, block sizes and boundary names checked below can then come only from the
  // file.
  KeptStore kept = take_store();
  test::reset_all_state();
  define_rich_variables();  // what the results section will carry
  EXPECT_EQ(run_data_backup(BACKUP_RESTORE, file), (std::vector<int>{1, 1}));
  EXPECT_EQ(Node_Labels, 1);
  EXPECT_EQ(Element_Labels, 1);
  EXPECT_EQ(block_count, 1);
  EXPECT_EQ(Kdim, (Array1<int>{2}));
  ASSERT_EQ(bnd_count, 1);
  EXPECT_STREQ(Bnd_list[0].data(), "wall");
  EXPECT_EQ(Bnd_map[0], -4);
  expect_store_restored(kept);
}

// Searches byte by byte and not word by word, since fields such as the 255-byte one leave the
// later integers off a four-byte boundary. It returns the first match, so the pattern has to be
// long enough to be found nowhere earlier.
size_t find_ints(const std::vector<unsigned char>& b, std::initializer_list<int32_t> ints, size_t from = 0) {
  std::vector<unsigned char> pat(ints.size() * 4);
  std::memcpy(pat.data(), std::data(ints), pat.size());
  auto it = std::search(b.begin() + static_cast<long>(from), b.end(), pat.begin(), pat.end());
  return it == b.end() ? std::string::npos : static_cast<size_t>(it - b.begin());
}

TEST_F(ReadSection, HostileValueSkinListAndTableCountsAreRefused) {
  build_rich_store();
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = bytes();
  const std::string skin_name = "Skin of internal 0";
  // The store has one skin, so the first match of its name is the right one. The name lies 20
  // bytes into the skin's image, and stepping back by that gives the base for the offsets below;
  // the image is followed by 3 * 3 floats of coordinates, 36 bytes.
  const size_t skin =
      static_cast<size_t>(std::search(good.begin(), good.end(), skin_name.begin(), skin_name.end()) - good.begin()) -
      20;
  // The value record of the node scalar on part 3: present, mask, averaged, defined,
  // undefined, time.
  const size_t sca = find_ints(good, {1, PER_NODE, 1, 1, 1, 2});
  ASSERT_NE(sca, std::string::npos);
  // With two parts and their two 144-byte records this comes to 66109, where the list counts
  // start.
  const size_t lists = 4 + 311 * 82 + 48 + 20000 + 255 + 4 + 4 + 20000 + 2 * 144 + 4;
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"value record presence", sca, 7},
      {"value location", sca + 4, -1},
      {"value location", sca + 4, 256},
      {"scalar list", lists, 301},
      {"vector list", lists + 4, -1},
      {"listed variable", lists + 8, 999},
      {"skin search part", lists + 8 + 8 + 4 + 24 + 16, 5001},
      {"skin node", skin + 848, 1 << 28},
      {"skin element", skin + 448 + 2 * 4, 1000},   // elements without connectivity
      {"skin element", skin + 448 + QUAD4 * 4, 2},  // more quads than the parent has
      {"skin work cell", skin + PART_IMAGE_BYTES + 3 * 3 * 4, 1 << 28},
      {"skin work cell", skin + PART_IMAGE_BYTES + 3 * 3 * 4, -1},
      {"file part", good.size() - 16, MAX_FILE_LABEL + 1},
  };
  // Every case damages a fresh copy of the good archive, but the store is not rebuilt in between,
  // so only the refusal is checked. The message has to name the damaged field, which shows that
  // its own check caught it and not a later read gone out of step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> b = good;
    std::memcpy(&b[c.offset], &c.value, 4);
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    const std::string want = std::string("read_bkup: ") + c.what + " count ";
    EXPECT_NE(testing::internal::GetCapturedStderr().find(want), std::string::npos);
  }
}

TEST_F(ReadSection, HostileIblankCountIsRefused) {
  ASSERT_EQ(test::make_block_part(2, 2, 2, 2, true), 0);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = bytes();
  // One part, no lists: its array record opens with the two node-map flags, then N.
  const size_t count = 4 + 311 * 82 + 48 + 20000 + 255 + 4 + 4 + 20000 + 144 + 4 + 8 + 4 + 572 + 8;
  int32_t n;
  std::memcpy(&n, &good[count], 4);
  // The block has 2 * 2 * 2 = 8 nodes, plus the unused entry 0. Asserting the 9 also guards the
  // offset: if the layout moves, the test stops here instead of damaging some other word.
  ASSERT_EQ(n, 9);
  for (int32_t bad : {1 << 28, -3}) {
    SCOPED_TRACE(bad);
    std::vector<unsigned char> b = good;
    std::memcpy(&b[count], &bad, 4);
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup: iblank count"), std::string::npos);
  }
}

// A value record written by hand, read into a part.
void write_value_record(FILE* f, int mask, int time, size_t floats) {
  // The head is present, mask, averaged, defined, undefined and time. The number of floats is up
  // to the caller and is not checked against the mask, which lets a test write a record that is
  // too short. The stream is rewound for the read that follows.
  const int32_t head[6] = {1, mask, 0, 1, 0, time};
  std::fwrite(head, 4, 6, f);
  const std::vector<float> v(floats, 1.5f);
  std::fwrite(v.data(), 4, v.size(), f);
  std::rewind(f);
}

TEST_F(ReadSection, BlockElementValuesAreReadByCellNumber) {
  define_rich_variables();
  const int blk = test::make_block_part(5, 3, 3, 2, true);
  PART& b = *Parts[static_cast<size_t>(blk)];
  (*b.iblank)[1].value = 0;
  b.iblank_select = 0;
  ASSERT_EQ(block_assign_cell_codes(blk), 1);
  // All 4 cells have values in the record even though fewer are shown. Sizing the read by
  // num_elems would take too few floats, and the value checked in row 3 would be missing.
  ASSERT_EQ(b.num_cells, 4);
  // One vector per cell, shown or not.
  write_value_record(f, PER_ELEM, 3, 4 * 3);
  ASSERT_EQ(pvar_bkup_restore(f, "read_bkup:", &b, 0, V_VEC, BACKUP_VERSION), 1);
  const auto& vec = b.va[V_VEC]->re->type[HEXA8].vec;
  ASSERT_EQ(vec.rows, 4);
  EXPECT_EQ(vec[3][0][2], 1.5f);
  EXPECT_EQ(b.va[V_VEC]->time, 3.0f);
  EXPECT_EQ(b.va[V_VEC]->has_defined, 1);
  // More shown cells than the block has cells would size rows the archive does not carry.
  b.num_elems[HEXA8] = 1 << 20;
  std::fclose(f);
  f = std::tmpfile();
  write_value_record(f, PER_ELEM, 3, 4 * 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pvar_bkup_restore(f, "read_bkup:", &b, 0, V_VEC, BACKUP_VERSION), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
  // Values that the file does not hold are not allocated for.
  b.num_elems[HEXA8] = 1;
  std::fclose(f);
  f = std::tmpfile();
  // Five floats cannot hold a tensor for each of the 4 cells. The refusal must also leave the part
  // without a V_TEN record, so no half-filled values stay behind.
  write_value_record(f, PER_ELEM, 3, 5);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pvar_bkup_restore(f, "read_bkup:", &b, 0, V_TEN, BACKUP_VERSION), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read_bkup:"), std::string::npos);
  EXPECT_FALSE(b.va[V_TEN]);
}

TEST_F(ReadSection, InactiveVariablesAreNotArchivedAndTheFieldVariableIs) {
  define_rich_variables();
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}});
  give_values(slot, 0, V_OFF, 1.0f, 1.0f);
  ASSERT_EQ(pvar_bkup_part(f, "read_bkup:", Parts[0].get(), V_OFF), 1);
  EXPECT_EQ(file_size(f), 4);  // the present flag 0 alone
  give_values(slot, 0, FIELD_VAR, 1.0f, 1.0f);
  ASSERT_EQ(pvar_bkup_part(f, "read_bkup:", Parts[0].get(), FIELD_VAR), 1);
  // The first 4 bytes are the flag written before for V_OFF. This record adds its own flag, five
  // more words and 3 floats, for two nodes and the unused entry 0.
  EXPECT_EQ(file_size(f), 4 + 4 + 20 + 3 * 4);
  // Values at element nodes are carried too: nodes per element + 1 cells per element.
  test::add_test_elems(slot, TRIA3, {{1, 2, 1}});
  give_values(slot, 0, V_ENOD, 1.0f, 1.0f);
  std::fclose(f);
  f = std::tmpfile();
  ASSERT_EQ(pvar_bkup_part(f, "read_bkup:", Parts[0].get(), V_ENOD), 1);
  // A triangle has 3 + 1 = 4 cells of one float each, so the record is 4 + 20 + 16 = 40 bytes.
  EXPECT_EQ(file_size(f), 4 + 20 + 4 * 4);
}

TEST_F(ReadSection, FileTablesComeBackAndHostileLabelAndPartCountsAreRefused) {
  file_part_count = 1;
  // The label table is indexed by the label itself, so a highest label of 3 needs the four entries
  // 0 to 3, and entry 3 gives file part 1. Pbuild likewise leaves its entry 0 unused and holds two
  // records for one part.
  max_file_lab_num = 3;
  Extpn_to_filepn = {0, 0, 0, 1};
  Pbuild.assign(2, PBUILD{});
  Pbuild[1].file_lab_num = 3;
  std::strcpy(Pbuild[1].description, "wing");
  Pbuild[1].elem_counts[HEXA8] = 12;
  Pbuild[1].coord_offset = 4096;
  block_node_total = 7;
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  const std::vector<unsigned char> good = bytes();
  SetUp();
  replace(good);
  ASSERT_EQ(read_data(f, BACKUP_RESTORE), 1);
  EXPECT_EQ(file_part_count, 1);
  EXPECT_EQ(max_file_lab_num, 3);
  EXPECT_EQ(Extpn_to_filepn, (Array1<int>{0, 0, 0, 1}));
  ASSERT_EQ(Pbuild.size(), 2u);
  EXPECT_STREQ(Pbuild[1].description, "wing");
  EXPECT_EQ(Pbuild[1].elem_counts[HEXA8], 12);
  EXPECT_EQ(Pbuild[1].coord_offset, 4096);
  EXPECT_EQ(block_node_total, 7);
  // From the end: two node counts, two records, four labels, the label, flag, part count.
  const size_t top = good.size() - 8 - 2 * PBUILD_IMAGE_BYTES - 16 - 4;
  const size_t parts = top - 8;
  struct Case {
    const char* what;
    size_t offset;
    int32_t value;
  } cases[] = {
      {"file label", top, MAX_FILE_LABEL + 1},
      {"file label", top, -1},
      {"file part", parts, 30000},  // within the field, beyond the file
  };
  // The tables restored above stay in place through the loop, so each refusal has to happen before
  // the held table is replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<unsigned char> b = good;
    std::memcpy(&b[c.offset], &c.value, 4);
    replace(b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_data(f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(std::string("read_bkup: ") + c.what + " count"),
              std::string::npos);
    EXPECT_EQ(Pbuild.size(), 2u);  // the table held is kept
  }
}

}  // namespace
}  // namespace varnix
