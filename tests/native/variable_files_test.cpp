/*
 * Checks how variable files are indexed and read for one file part, in the cobalt form and in the
 * older one. prepvarnix_fvar walks the file of a step and fills the records in FVIN,
 * readvarnix_fvar_sect then reads a whole section through such a record, and
 * get_varnix6_node_value fetches one entry. All of them depend on globals that a test sets first:
 * cobalt_format_flag and BinC for the form, and the part tables or num_global_nodes for the sizes.
 * Entries count from 1 in the files, the tables and the destination arrays.
 */
#include "server/native/variable_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

// One file part (label 1): 8 nodes, 2 tria3 elements.
class VariableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    swap_bytes = 0;  // fixtures are written in this host's byte order
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    tset_of(1)->nsteps = 1;
    file_part_count = 1;
    max_file_lab_num = 1;
    // Entry 0 of both tables is unused, hence two entries for one part. The counts set here are
    // what the length of a section in the file is measured against.
    Pbuild.assign(2, PBUILD{});
    Pbuild[1].file_lab_num = 1;
    Pbuild[1].nnodes = 8;
    Pbuild[1].elem_counts[TRIA3] = 2;
    Extpn_to_filepn.assign(2, 0);
    // Leads from the part number written in the file to the index in Pbuild.
    Extpn_to_filepn[1] = 1;
  }
  int make_var(int type, int vref) {
    int v = vars_new_slot(0, 0);
    Vars[v]->type = type;
    Vars[v]->vref = static_cast<uint32_t>(vref);
    Vars[v]->defined = 1;
    Vars[v]->modl.tset = 1;
    // One record for each file part, so file_part_count must be set before a variable is made.
    calloc_vf_lparts(&Vars[v]->modl.r->vf_lparts, file_part_count);
    return v;
  }
  // Each call overwrites the same file, so a stream from an earlier call is closed before the next
  // one. The caller owns the stream.
  std::FILE* open(const std::string& bytes) {
    std::string p = dir.put("var", bytes);
    return std::fopen(p.c_str(), "rb");
  }
  test::TempDir dir;
};

TEST_F(VariableFiles, CobaltPartialCoordinatesLeaveUnlistedNodesUndefined) {
  cobalt_format_flag = 1;
  BinC = ASCII_FILE;
  int v = make_var(SCALAR, PER_NODE);
  // The partial list names nodes 3 and 7, and the values follow in the order of the list: 1.0
  // belongs to node 3 and 2.0 to node 7.
  std::FILE* f = open("scalar\npart\n1\ncoordinates partial\n2\n         3\n         7\n 1.00000e+00\n 2.00000e+00\n");
  ASSERT_NE(f, nullptr);
  int vm = 0;
  // This has to run before the read below, which takes the section's place in the file from the
  // record filled here.
  ASSERT_EQ(prepvarnix_fvar(f, v, 0, 0, 0, &vm, 2), 0);
  FVIN* vin = fvar_info(v, 0, 0);
  ASSERT_EQ(vin->vf_nparts, 1);
  // Eight nodes and the unused entry 0.
  std::vector<float> dest(9, 0.0f);
  // Cleared first, so that what they show afterwards comes from this read. The section mixes both
  // kinds of node, so both end up as 1.
  sect_has_defined = sect_has_undef = 0;
  ASSERT_EQ(readvarnix_fvar_sect(f, v, 0, 0, 0, 8, dest.data(), dest.size(), COORDS_SECTION_KIND, 0, 0.0f,
                                 &vin->vf_lparts[0]),
            0);
  for (int i = 1; i <= 8; ++i) {
    if (i == 3) EXPECT_FLOAT_EQ(dest[i], 1.0f);
    else if (i == 7) EXPECT_FLOAT_EQ(dest[i], 2.0f);
    else EXPECT_EQ(dest[i], undef_value) << i;
  }
  EXPECT_EQ(sect_has_defined, 1);
  EXPECT_EQ(sect_has_undef, 1);
  std::fclose(f);
}

TEST_F(VariableFiles, PartialListLongerThanTheSectionIsRefused) {
  cobalt_format_flag = 1;
  BinC = ASCII_FILE;
  int v = make_var(SCALAR, PER_NODE);
  // The list claims 9 entries, but the part has only 8 nodes.
  std::FILE* f = open("scalar\npart\n1\ncoordinates partial\n9\n");
  int vm = 0;
  EXPECT_NE(prepvarnix_fvar(f, v, 0, 0, 0, &vm, 2), 0);
  EXPECT_EQ(fvar_info(v, 0, 0)->vf_begoff[0], 0) << "a failed step is not marked indexed";
  std::fclose(f);
}

TEST_F(VariableFiles, Edition6ElementSectionsAsciiAndBinaryGiveTheSameValues) {
  cobalt_format_flag = 0;
  int v = make_var(VECTOR, PER_ELEM);
  for (auto form : {test::FileForm::Ascii, test::FileForm::CBinary, test::FileForm::FortranBinary}) {
    test::FixtureWriter w(form);
    w.string80("vector").string80("part 1").string80("tria3").floats({1, 2, 3, 4, 5, 6});
    BinC = form == test::FileForm::Ascii ? ASCII_FILE : (form == test::FileForm::CBinary ? CBIN : FORTRANBIN);
    // The variable is used again for each form. An offset of 0 marks the step as not indexed, and
    // with fresh records no place found in the file of the form before can be used for this one.
    FVIN* vin = fvar_info(v, 0, 0);
    vin->vf_begoff.assign(1, 0);
    vin->vf_lparts.clear();
    calloc_vf_lparts(&vin->vf_lparts, file_part_count);
    std::FILE* f = open(w.bytes());
    int vm = 0;
    ASSERT_EQ(prepvarnix_fvar(f, v, 0, 0, 0, &vm, 2), 0);
    EXPECT_EQ(vm, 1);
    // Room for (2 + 1) * 3 floats: the first three belong to the unused entry 0, so the vector of
    // element 1 starts at dest[3].
    std::vector<float> dest(9, 0.0f);
    ASSERT_EQ(readvarnix_fvar_sect(f, v, 0, 0, -1, 2, dest.data(), dest.size(), TRIA3, 0, 0.0f, &vin->vf_lparts[0]), 0);
    EXPECT_EQ(std::vector<float>(dest.begin() + 3, dest.end()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::fclose(f);
  }
}

// Entry n counts from 1 in every file kind: the first value of the section is n = 1.
TEST_F(VariableFiles, OneValueReadGivesTheSameEntryForAsciiAndItsBinaryTwins) {
  cobalt_format_flag = 0;
  // This file has no part line and no node list, only the description and the values, so its
  // length is given by the global node count.
  num_global_nodes = 8;
  const int slot = test::make_test_part(1, std::vector<std::array<float, 3>>(8, {0, 0, 0}));
  Parts[slot]->file_lab_num = 1;
  const std::vector<float> vals = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f};
  for (auto form : {test::FileForm::Ascii, test::FileForm::CBinary, test::FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    // A new variable for each form has no index yet, so nothing needs to be reset here.
    int v = make_var(SCALAR, PER_NODE);
    test::FixtureWriter w(form);
    w.string80("scalar").floats(vals);
    BinC = form == test::FileForm::Ascii ? ASCII_FILE : (form == test::FileForm::CBinary ? CBIN : FORTRANBIN);
    std::FILE* f = open(w.bytes());
    for (int n = 1; n <= 8; ++n)
      EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, n, v, 0, 0, 0, 0, 0, 0, f), vals[n - 1]) << n;
    error_state = 0;
    // An entry past the section gives 0.0 and sets error_state. That differs from a node missing
    // from a partial list, which gives undef_value, so a caller must look at the error as well as
    // at the value.
    EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, 9, v, 0, 0, 0, 0, 0, 0, f), 0.0f);
    EXPECT_NE(error_state, 0) << "an entry past the section is refused";
    error_state = 0;  // as the dispatcher clears it after each command
    std::fclose(f);
  }
}

TEST_F(VariableFiles, OneValueReadLooksTheEntryUpInThePartialList) {
  cobalt_format_flag = 1;
  BinC = ASCII_FILE;
  const int slot = test::make_test_part(1, std::vector<std::array<float, 3>>(8, {0, 0, 0}));
  Parts[slot]->file_lab_num = 1;
  int v = make_var(SCALAR, PER_NODE);
  std::FILE* f = open("scalar\npart\n1\ncoordinates partial\n2\n         3\n         7\n 1.00000e+00\n 2.00000e+00\n");
  int vm = 0;
  ASSERT_EQ(prepvarnix_fvar(f, v, 0, 0, 0, &vm, 2), 0);
  fvar_info(v, 0, 0)->vf_lparts[0].found = 1;  // a load marks the records of present parts
  EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, 3, v, 0, 0, 0, 0, 0, 0, f), 1.0f);
  // The node number is looked up in the list and not used as a position: 7 is the second entry, so
  // the second value, 2.0, is the answer.
  EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, 7, v, 0, 0, 0, 0, 0, 0, f), 2.0f);
  EXPECT_EQ(get_varnix6_node_value(slot, 0, 4, v, 0, 0, 0, 0, 0, 0, f), undef_value);
  std::fclose(f);
}

TEST_F(VariableFiles, VectorQueryGivesMagnitudeOrComponentAlongADirection) {
  cobalt_format_flag = 0;
  BinC = CBIN;
  num_global_nodes = 2;
  const int slot = test::make_test_part(1, std::vector<std::array<float, 3>>(2, {0, 0, 0}));
  int v = make_var(VECTOR, PER_NODE);
  test::FixtureWriter w(test::FileForm::CBinary);
  // Three values in a row belong to one node, so node 2 is (3, 0, 4). Its magnitude is sqrt(9 +
  // 16) = 5, and along z it gives 4.
  w.string80("vector").floats({1, 1, 1, 3, 0, 4});
  std::FILE* f = open(w.bytes());
  EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, 2, v, 0, 0, 0, 0, 0, 0, f), 5.0f);
  EXPECT_FLOAT_EQ(get_varnix6_node_value(slot, 0, 2, v, 0, 0, 0, 0, 1, 0, f), 4.0f);
  std::fclose(f);
}

// The sizes of a section of the largest count a file can claim are worked out without
// overflow: the skip of a section of 2^31 - 1 values is a seek beyond this small file, not
// a wrapped line count.
TEST_F(VariableFiles, SizesOfTheLargestCountDoNotOverflow) {
  BinC = ASCII_FILE;
  test::FixtureWriter w(test::FileForm::Ascii);
  w.floats({1, 2, 3, 4, 5, 6});
  std::FILE* f = open(w.bytes());
  ASSERT_NE(f, nullptr);
  // With three components the section has 3 * 2147483647 = 6442450941 values, more than 32 bits
  // can count even before the bytes for each value come in.
  for (const int ncomp : {1, 3}) {
    // The skip before left the stream far past the end of the file.
    std::rewind(f);
    // No destination is given, so the values are only skipped. Seeking past the end of a file
    // opened for reading is no error, hence the 0.
    EXPECT_EQ(readvarnix_fvar_sect_data(f, -1, 0, 0, ncomp == 1 ? -1 : 0, ncomp, INT32_MAX, nullptr, 0), 0) << ncomp;
  }
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
