// The ANSYS record layer (framing, byte order, the two buffers, characters in int words) and
// the reader's archive section "ansysread_data".
#include "server/readers/ansys/ansys_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/native/geometry_file.h"
#include "server/readers/ansys/ansys_archive.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/store/option_values.h"
#include "tests/readers/ansys_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

class AnsysRecords : public ::testing::TestWithParam<test::AnsysForm> {
 protected:
  // The encoder's records as the results file.
  void open(const test::AnsysEncoder& e) {
    test::reset_all_state();
    swap_bytes = GetParam().swap;
    dir.put("r.rst", e.bytes());
    ansys_attach(std::fopen(dir.file("r.rst").c_str(), "rb"));
    ASSERT_NE(ansys_file, nullptr);
  }
  test::TempDir dir;
};

TEST_P(AnsysRecords, RecordsFrameIntsAndDoubles) {
  test::AnsysEncoder e(GetParam().big);
  e.ints(std::vector<int32_t>(100, 7));
  const int64_t ints = e.ints({1, -2, 3});
  const int64_t doubles = e.doubles({0.5, -1e300});
  const int64_t empty = e.ints({});
  const int64_t negative = e.raw(8, -1, {5}, 8);
  const int64_t unequal = e.raw(8, 1, {5}, 12);
  const int64_t half = e.raw(8, 0, {5}, 8);  // a type word and half a double
  const int64_t past = e.raw(400, 1, {5}, 400);
  const int64_t minus = e.raw(-4, 1, {5}, -4);
  open(e);
  EXPECT_EQ(ansys_file_mode(), 1);
  // A record of n ints spans n + 3 words; of n doubles, 2n + 3.
  EXPECT_EQ(doubles - ints, 6);
  EXPECT_EQ(empty - doubles, 7);
  int n = -1;
  ASSERT_EQ(binrd(ints, &n), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Ivect[1], -2);
  ASSERT_EQ(binrd(doubles, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Dpvect[1], -1e300);
  // The buffers only grow: the first allocation is exactly the first record's size.
  EXPECT_EQ(Dpvect_capacity, 2);
  EXPECT_EQ(Ivect_capacity, 3);
  ASSERT_EQ(binrd(0, &n), 1);
  EXPECT_EQ(Ivect_capacity, 100);
  ASSERT_EQ(binrd(ints, &n), 1);
  EXPECT_EQ(Ivect_capacity, 100);
  // L = 4: an empty record, which callers take as nothing read.
  EXPECT_EQ(binrd(empty, &n), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ansys_ints(empty), 0);
  // The kind a caller asks for: an int record is no double record.
  EXPECT_EQ(ansys_doubles(ints), 0);
  EXPECT_EQ(ansys_ints(doubles), 0);
  for (int64_t bad : {negative, unequal, half, past, minus, int64_t{-1}, int64_t{1} << 40}) {
    SCOPED_TRACE(bad);
    n = 9;
    EXPECT_EQ(binrd(bad, &n), -1);
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(Ivect_capacity, 100);  // nothing was sized by a bad length
  // The other byte order fails the file test.
  swap_bytes = GetParam().swap ? 0 : 1;
  EXPECT_EQ(ansys_file_mode(), -1);
}

// Characters come out in file order whatever the byte order, provided "swapbytes" matches.
TEST_P(AnsysRecords, CharactersKeepTheirFileOrder) {
  test::AnsysEncoder e(GetParam().big);
  e.ints(std::vector<int32_t>(100, 0));
  const int64_t at = e.ints(e.text(" 5.3MACHINE", 3));
  open(e);
  ASSERT_EQ(ansys_ints(at), 3);
  char text[13];
  ansys_int_chars(Ivect.data(), text, 3);
  EXPECT_STREQ(text, " 5.3MACHINE ");
}

// A failed buffer allocation leaves the buffer empty, and the next read allocates afresh.
TEST_P(AnsysRecords, AFailedAllocationLeavesNoStaleBuffer) {
  test::AnsysEncoder e(GetParam().big);
  e.ints(std::vector<int32_t>(100, 0));
  const int64_t small = e.doubles({1.0});
  const int64_t large = e.doubles(std::vector<double>(50, 2.0));
  open(e);
  int n = 0;
  ASSERT_EQ(binrd(small, &n), 1);
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  EXPECT_EQ(binrd(large, &n), -1);
  alloc_fail_after(0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("binrd - Dpvect"), std::string::npos);
  EXPECT_TRUE(Dpvect.empty());
  EXPECT_EQ(Dpvect_capacity, 0);
  ASSERT_EQ(binrd(large, &n), 1);
  EXPECT_EQ(Dpvect[49], 2.0);
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsysRecords, ::testing::ValuesIn(test::kAnsysForms),
                         [](const auto& info) { return std::string(info.param.name); });

class AnsysArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    test::prepare_ansys_state(dir.path(), 1);
    test::AnsysModel m = test::ansys_model();
    m.nodes[4].angles[2] = 30;
    m.sets = {test::stress_set(true), test::dof_set({1, 2, 3}, 2.0)};
    dir.put("m.rst", test::write_ansys(m, true));
    ASSERT_EQ(read_ansys("m.rst", 1), 0);
    ASSERT_EQ(readansys_varlist(), 0);
  }
  std::string save() {
    std::FILE* f = std::fopen(dir.file("a.bkup").c_str(), "wb");
    EXPECT_EQ(ansysread_data(f, 0), 1);
    std::fclose(f);
    return test::slurp(dir.file("a.bkup"));
  }
  int restore(const std::string& bytes) {
    dir.put("r.bkup", bytes);
    std::FILE* f = std::fopen(dir.file("r.bkup").c_str(), "rb");
    const int r = ansysread_data(f, 2);
    std::fclose(f);
    return r;
  }
  std::vector<float> values(int code, int set) {
    std::vector<float> v(3 * (static_cast<size_t>(num_global_nodes) + 1));
    EXPECT_EQ(code < 4 ? readansys_vect(code, v.data(), nullptr, set, 0.0f)
                       : readansys_scal(code, v.data(), nullptr, set, 0.0f),
              0);
    return v;
  }
  test::TempDir dir;
};

// A restore in a fresh reader goes on reading sets, values and queries from the same file
// without reading its geometry: the same values as before the save.
TEST_F(AnsysArchive, RestoredStateReadsTheSameValues) {
  const std::vector<float> disp = values(0, 1), stress = values(200, 0);
  const int v = test::defined_variable("3D_Displacement");
  const float query = readansys_query_value(5, v, 0, 0, 0, 1);
  const std::string bytes = save();
  // The version, the flag, the state block, the tables (three angles for each of the 17
  // nodes), the path, the slots, the labels, the flags, the release and Dset_map.
  const size_t tables =
      4 * (3 + 171 + 18 + 3 * 5 + 6 + 6 * 8) + 8 * 3 * 17 + 255 + 800 + 320 + 4 * (8 + 4 + 2 + 77) + 4 + 4 * 2 * 65;
  EXPECT_EQ(bytes.size(), 8 + 4 * 185 + tables);
  const int nodes = num_global_nodes;
  ansys_reset();
  num_global_nodes = nodes;
  ASSERT_EQ(restore(bytes), 1);
  EXPECT_EQ(geometry_ok, 1);
  EXPECT_EQ(node_rotation_flag, 1);
  EXPECT_EQ(values(0, 1), disp);
  EXPECT_EQ(values(200, 0), stress);
  EXPECT_FLOAT_EQ(readansys_query_value(5, v, 0, 0, 0, 1), query);
  EXPECT_EQ(ansys_type_of_ref(3), 2);
}

TEST_F(AnsysArchive, OtherTypesFailedReadsAndDamagedSectionsAreHandled) {
  const std::string full = save();
  // Another data type: nothing at all, either way.
  data_type = DATA_TYPE_CASE;
  EXPECT_EQ(save().size(), 0u);
  EXPECT_EQ(restore(""), 1);
  data_type = DATA_TYPE_ANSYS;
  // Cut-off sections and counts the section cannot hold fail without reading past what is
  // there, and leave the reader as it was.
  const std::vector<float> before = values(0, 1);
  for (size_t cut : {size_t{20}, size_t{800}, full.size() - 2}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(restore(full.substr(0, cut)), -1);
  }
  for (int word : {11, 12, 14, 15, 13}) {
    SCOPED_TRACE(word);
    std::string bad = full;
    const int32_t huge = 1 << 30;
    std::memcpy(&bad[8 + 4 * static_cast<size_t>(word)], &huge, 4);
    EXPECT_EQ(restore(bad), -1);
  }
  std::string buffers = full;
  const int32_t huge = 1 << 29;
  std::memcpy(&buffers[8 + 4], &huge, 4);  // a record buffer larger than the results file
  EXPECT_EQ(restore(buffers), -1);
  EXPECT_EQ(values(0, 1), before);
  // A moved results file: the message, and nothing replaced.
  std::rename(dir.file("m.rst").c_str(), dir.file("moved.rst").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(restore(full), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Results File could not be opened!"), std::string::npos);
  EXPECT_NE(ansys_file, nullptr);
  // A failed geometry read saves the version and 0 alone; restoring that changes nothing.
  EXPECT_EQ(read_ansys("nothere.rst", 1), 2);
  const std::string empty = save();
  float version = 0;
  int32_t flag = -1;
  ASSERT_EQ(empty.size(), 8u);
  std::memcpy(&version, empty.data(), 4);
  std::memcpy(&flag, empty.data() + 4, 4);
  EXPECT_EQ(version, 8.0f);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(restore(empty), 1);
  EXPECT_EQ(geometry_ok, 0);
}

}  // namespace
}  // namespace varnix
