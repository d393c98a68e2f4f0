/*
 * Writes small Cobalt geometry files into a temporary directory, indexes them with
 * al_varnix_geometry_summary and builds parts from that index with al_create_varnix_parts. The
 * index fills shared tables such as Pbuild and Extpn_to_filepn, and the build works from them, so
 * a test has to index before it builds and has to reset the case before it starts another file.
 * Printed output is captured so that messages can be checked along with the status and the
 * resulting parts. Two tests at the end call the block word and block memory helpers directly,
 * without a file.
 */
#include "server/native/cobalt_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/native/cobalt_geometry.h"
#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "tests/native/cobalt_fixture.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::FileForm;

// Gives the BinC value that matches a fixture's form. BinC is shared state, so it has to agree
// with the bytes on disk before the index or the build reads them.
int binc_of(FileForm f) { return f == FileForm::Ascii ? ASCII_FILE : f == FileForm::CBinary ? CBIN : FORTRANBIN; }

// Everything a built part shows, for comparing the forms of one file.
struct PartImage {
  int number, label, nnode, kind;
  std::vector<int> counts;
  std::vector<int> con;
  std::vector<float> xyz;
  std::vector<int> iblank;
  std::string description;
  // Compares member by member, floats included, with no tolerance: a coordinate that differs in
  // its last bit between two forms makes the images unequal.
  bool operator==(const PartImage&) const = default;
};

class CobaltParts : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_cobalt_case(); }

  // Writes the fixture and indexes it. The path stays in the fixture object because build() opens
  // the same file again. A nonzero status also echoes the captured text to stderr, since the
  // capture would otherwise hide the reason.
  int index(FileForm form, bool crlf, const test::CobaltFixtureOptions& o = {}) {
    BinC = binc_of(form);
    path = dir.put("model.geo", test::cobalt_geometry(form, crlf, o));
    testing::internal::CaptureStdout();
    const int r = al_varnix_geometry_summary(path.c_str(), 1, 0);
    output = testing::internal::GetCapturedStdout();
    if (r != 0) std::fputs(output.c_str(), stderr);
    return r;
  }

  // Builds the listed part numbers from the file last indexed. For each block, nine vectors carry
  // a first index, a last index and a third number for i, j and k; entry q of each vector belongs
  // to blocks[q]. Without given ranges the whole block is taken, counted from 0: the 3 x 2 x 1
  // block gives 0..2, 0..1 and 0..0. The result is the builder's status, or -1 if the file cannot
  // be opened.
  int build(std::vector<int> unstructured, std::vector<int> blocks, std::vector<int> ranges_one_based = {}) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    const size_t nb = blocks.size();
    std::vector<int> r[9];
    for (size_t q = 0; q < nb; ++q) {
      int dims[3] = {0, 0, 0};
      // Blocks are named by part number, but the sizes are looked up by position in the file, so
      // the number is translated first. The translation table exists only after an index.
      file_block_ijk(Extpn_to_filepn[static_cast<size_t>(blocks[q])], dims);
      for (int a = 0; a < 3; ++a) {
        // A block uses given ranges only if all nine of its numbers are present, so a list that is
        // too short leaves the later blocks at full size.
        const bool given = ranges_one_based.size() >= 9 * (q + 1);
        r[3 * a].push_back(given ? ranges_one_based[9 * q + 3 * a] : 0);
        r[3 * a + 1].push_back(given ? ranges_one_based[9 * q + 3 * a + 1] : dims[a] - 1);
        // This is 1 for every axis, even when ranges are given; the third number of a given triple
        // is not read.
        r[3 * a + 2].push_back(1);
      }
    }
    std::vector<int> sel(nb, 1);
    testing::internal::CaptureStdout();
    const int st = al_create_varnix_parts(static_cast<int>(unstructured.size()), unstructured.data(), nullptr,
                                          static_cast<int>(nb), blocks.data(), nullptr, r[0].data(), r[1].data(),
                                          r[2].data(), r[3].data(), r[4].data(), r[5].data(), r[6].data(), r[7].data(),
                                          r[8].data(), sel.data(), 1, f, 0);
    output = testing::internal::GetCapturedStdout();
    std::fclose(f);
    return st;
  }

  // Flattens the built parts, in slot order, into plain vectors. Connectivity is appended in
  // element type order and not in file order, and coordinates as all x, then all y, then all z, so
  // the expected values in the tests depend on this layout.
  static std::vector<PartImage> images() {
    std::vector<PartImage> out;
    for (int s = 0; s < part_count; ++s) {
      const PART* p = part_at(s);
      PartImage im{p->gui_part_num, static_cast<int>(p->file_lab_num), p->nnode, p->structured_kind, {}, {}, {}, {},
                   p->description};
      for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
        im.counts.push_back(p->num_elems[t]);
        // Only parts of structured kind 0 have their connectivity copied; for blocks con stays
        // empty and the comparison rests on counts, coordinates and iblank values.
        if (p->structured_kind == 0 && p->num_elems[t] > 0)
          for (int q = 0; q < p->num_elems[t] * nodes_per_element[t]; ++q)
            im.con.push_back(p->ele_con[t]->block[static_cast<size_t>(q)]);
      }
      for (int c = 0; c < 3; ++c)
        for (int n = 1; n <= p->nnode; ++n)
          im.xyz.push_back((*p->coords)[static_cast<size_t>(c)][static_cast<size_t>(n)]);
      // A part without iblank values has no array here, and its image keeps an empty vector.
      if (p->iblank)
        for (int n = 1; n <= p->nnode; ++n) im.iblank.push_back((*p->iblank)[static_cast<size_t>(n)].value);
      out.push_back(im);
    }
    return out;
  }

  test::TempDir dir;
  std::string path;
  // Holds the text of the latest capture only: a build replaces what the index printed.
  std::string output;
};

TEST_F(CobaltParts, IndexFindsEveryPartWithoutReadingData) {
  ASSERT_EQ(index(FileForm::Ascii, false), 0);
  ASSERT_EQ(file_part_count, 5);
  EXPECT_EQ(max_file_lab_num, 5);
  const PBUILD& p1 = Pbuild[1];
  EXPECT_STREQ(p1.description, "hexa and tria");
  EXPECT_EQ(p1.kind, 0);
  EXPECT_EQ(p1.nnodes, 8);
  EXPECT_EQ(p1.elem_counts[HEXA8], 1);
  EXPECT_EQ(p1.elem_counts[TRIA3], 1);
  EXPECT_EQ(Pbuild[2].elem_counts[NSIDED], 2);
  EXPECT_EQ(Pbuild[3].kind, 2);
  EXPECT_EQ(Pbuild[3].iblank_class, 2);
  EXPECT_EQ(Pbuild[4].block_layout, LAYOUT_RECTILINEAR);
  EXPECT_EQ(Pbuild[5].block_layout, LAYOUT_UNIFORM);
  EXPECT_EQ(Pbuild[5].iblank_class, 3);
  // The blocks have 2 x 2 x 1, 3 x 2 x 1 and 3 x 2 x 1 nodes. The unstructured nodes are totalled
  // separately below, 8 + 11 = 19.
  EXPECT_EQ(block_node_total, 4 + 6 + 6);
  EXPECT_EQ(cobalt_part_node_count, 19);
  const float want[6] = {-1, 9, -2, 8, -3, 7};
  for (int a = 0; a < 6; ++a) EXPECT_FLOAT_EQ(model_extents[a], want[a]);
  EXPECT_EQ(Node_Labels, IDS_OFF);
  EXPECT_EQ(model_is_2d, 0);
}

// Lines without words between parts and between sections are skipped by the index and
// by the builder alike.
TEST_F(CobaltParts, LinesWithoutWordsBetweenPartsAndSectionsAreSkipped) {
  BinC = ASCII_FILE;
  std::string bytes = test::cobalt_geometry(FileForm::Ascii, false);
  // The backward search from "polygons" lands on the keyword line that opens part 2, so an empty
  // line and a line of blanks go in between parts 1 and 2. The searches include the line feed, so
  // they need the form without carriage returns.
  bytes.insert(bytes.rfind("part\n", bytes.find("polygons")), "\n   \n");
  bytes.insert(bytes.find("tria3\n"), "\n");
  path = dir.put("model.geo", bytes);
  testing::internal::CaptureStdout();
  const int r = al_varnix_geometry_summary(path.c_str(), 1, 0);
  output = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0) << output;
  EXPECT_EQ(file_part_count, 5);
  EXPECT_EQ(Pbuild[1].elem_counts[TRIA3], 1);
  EXPECT_EQ(Pbuild[2].elem_counts[NSIDED], 2);
  ASSERT_EQ(build({1, 2}, {}), 0) << output;
  ASSERT_EQ(part_count, 2);
  EXPECT_EQ(part_at(part_slot(1))->num_elems[TRIA3], 1);
  EXPECT_EQ(part_at(part_slot(2))->nnode, 11);
}

TEST_F(CobaltParts, AllFormsBuildIdenticalParts) {
  struct Form {
    FileForm form;
    bool crlf;
  };
  const Form forms[] = {
      {FileForm::Ascii, false}, {FileForm::Ascii, true}, {FileForm::CBinary, false}, {FileForm::FortranBinary, false}};
  std::vector<PartImage> reference;
  for (const Form& f : forms) {
    // Clears the previous form's index, parts and used part numbers, so each pass starts from the
    // same state as the first.
    SetUp();
    ASSERT_EQ(index(f.form, f.crlf), 0) << static_cast<int>(f.form) << f.crlf;
    ASSERT_EQ(build({1, 2}, {3, 4, 5}), 0) << output;
    auto im = images();
    ASSERT_EQ(im.size(), 5u);
    // The first form, text with plain line feeds, becomes the reference that the other three have
    // to equal.
    if (reference.empty()) reference = im;
    else EXPECT_EQ(im, reference) << static_cast<int>(f.form) << f.crlf;
  }
  // Part 1: the hexa8 and tria3 as written.
  EXPECT_EQ(reference[0].nnode, 8);
  // The triangle's three nodes come first although the file lists hexa8 before tria3, because
  // images() walks the types in their own order.
  EXPECT_EQ(reference[0].con, (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Part 2: pentagon -> 3 triangles, hexagon -> 4; the n-sided rows keep count + nodes.
  EXPECT_EQ(reference[1].counts[TRIA3], 7);
  EXPECT_EQ(reference[1].counts[NSIDED], 2);
  // Uniform block x = 1, 1.5, 2 per row; y = 2 then 3.
  const std::vector<float> ux = {1, 1.5f, 2, 1, 1.5f, 2};
  // The block has 6 nodes, so entries 0 to 5 are x and 6 to 11 are y. With origin 1 and spacing
  // 0.5, i = 0, 1, 2 gives 1, 1.5, 2, repeated for the second j row.
  EXPECT_EQ(std::vector<float>(reference[4].xyz.begin(), reference[4].xyz.begin() + 6), ux);
  EXPECT_EQ(std::vector<float>(reference[4].xyz.begin() + 6, reference[4].xyz.begin() + 12),
            (std::vector<float>{2, 2, 2, 3, 3, 3}));
  // Rectilinear z run (component 2) after skipping i + j values.
  EXPECT_EQ(reference[3].xyz.back(), 2.0f);
  // The fixture blanks only i = 1, j = 1. With i running fastest in a 2 x 2 block that is entry 1
  // + 1 * 2 = 3, the last one.
  EXPECT_EQ(reference[2].iblank, (std::vector<int>{1, 1, 1, 0}));
}

TEST_F(CobaltParts, NsidedRowsAndTrianglesOfThePentagonAndHexagon) {
  ASSERT_EQ(index(FileForm::CBinary, false), 0);
  ASSERT_EQ(build({2}, {}), 0) << output;
  const PART* p = part_at(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->has_nsided, 1);
  const int32_t* pent = (*p->ele_con[NSIDED])[0];
  // An n-sided row starts with its node count, so the pentagon takes six entries: 5, then nodes 1
  // to 5.
  EXPECT_EQ(std::vector<int>(pent, pent + 6), (std::vector<int>{5, 1, 2, 3, 4, 5}));
  const int32_t* hex = (*p->ele_con[NSIDED])[1];
  EXPECT_EQ(hex[0], 6);
  EXPECT_EQ(p->num_elems[TRIA3], 7);
  // The hexagon's triangles follow the pentagon's three.
  const int32_t* t3 = (*p->ele_con[TRIA3])[3];
  EXPECT_EQ(std::vector<int>(t3, t3 + 3), (std::vector<int>{6, 7, 8}));
}

// Part 3 is a block and part 1 is unstructured, so each is asked for in the wrong list. The build
// passes over both and still returns 0: a mismatch is not an error, and the part count is what
// shows it.
TEST_F(CobaltParts, LabelsOfTheWrongKindAreNotBuilt) {
  ASSERT_EQ(index(FileForm::Ascii, false), 0);
  ASSERT_EQ(build({3}, {1}), 0);
  EXPECT_EQ(part_count, 0);
}

// Writes a C binary file with one unstructured part whose sections are given raw.
std::string cbin_part(const std::function<void(test::FixtureWriter&)>& body) {
  // The header is shorter than the full fixture's: no id lines and no extents. The part's number
  // and description are already written, so body has to begin with a section keyword.
  test::FixtureWriter w(FileForm::CBinary);
  w.string80("C Binary").string80("d1").string80("d2").string80("part").ints({1}).string80("bad part");
  body(w);
  return w.bytes();
}

// A fresh case whose geometry is that one part, indexed: the index's status.
class CobaltPart : public CobaltParts {
 protected:
  // Resets the case itself, so one test can call it repeatedly in a loop. Unlike index() it does
  // not echo a failure, because some callers expect one; they get the text from output.
  int index_part(const std::function<void(test::FixtureWriter&)>& body) {
    SetUp();
    BinC = CBIN;
    path = dir.put("part.geo", cbin_part(body));
    testing::internal::CaptureStdout();
    const int r = al_varnix_geometry_summary(path.c_str(), 1, 0);
    output = testing::internal::GetCapturedStdout();
    return r;
  }
};

// Two n-sided sections in one part: the second section's triangles are added behind the
// first's, which stay as they were made.
TEST_F(CobaltPart, SecondNsidedSectionKeepsTheFirstSectionsTriangles) {
  ASSERT_EQ(
      index_part([](test::FixtureWriter& w) {
        w.string80("coordinates").ints({9});
        w.floats({0, 1, 1.5f, 1, 0, 3, 4, 4, 3}).floats({0, 0, 1, 2, 1, 0, 0, 1, 1}).floats(std::vector<float>(9, 0));
        w.string80("nsided").ints({1}).ints({5}).ints({1, 2, 3, 4, 5});
        w.string80("nsided").ints({1}).ints({4}).ints({6, 7, 8, 9});
      }),
      0)
      << output;
  ASSERT_EQ(build({1}, {}), 0) << output;
  const PART* p = part_at(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->num_elems[TRIA3], 5);
  std::vector<int> tri;
  for (int e = 0; e < 5; ++e) tri.insert(tri.end(), (*p->ele_con[TRIA3])[e], (*p->ele_con[TRIA3])[e] + 3);
  // Each polygon is split into a fan from its first node. The pentagon gives 1 2 3, 1 3 4 and 1 4
  // 5, the quadrilateral 6 7 8 and 6 8 9, so 3 + 2 = 5 triangles.
  EXPECT_EQ(tri, (std::vector<int>{1, 2, 3, 1, 3, 4, 1, 4, 5, 6, 7, 8, 6, 8, 9}));
}

TEST_F(CobaltPart, BadSectionsAreRefusedAndThePartDropped) {
  const std::vector<float> three = {0, 1, 0};
  struct Case {
    const char* what;
    std::function<void(test::FixtureWriter&)> body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"node number beyond the part",
       [&](test::FixtureWriter& w) {
         w.string80("coordinates").ints({3}).floats(three).floats(three).floats(three);
         w.string80("tria3").ints({1}).ints({1, 2, 4});
       },
       "is not one of the 3 nodes"},
      {"nsided element wider than its row",
       [&](test::FixtureWriter& w) {
         w.string80("coordinates").ints({3}).floats(three).floats(three).floats(three);
         // All 13 nodes are number 1, which is in range, so the width of the row is the only thing
         // that can be refused.
         std::vector<int32_t> nodes(13, 1);
         w.string80("nsided").ints({1}).ints({13}).ints(nodes);
       },
       "a row holds at most 12"},
      {"nsided after tria3",
       [&](test::FixtureWriter& w) {
         w.string80("coordinates").ints({3}).floats(three).floats(three).floats(three);
         w.string80("tria3").ints({1}).ints({1, 2, 3});
         w.string80("nsided").ints({1}).ints({3}).ints({1, 2, 3});
       },
       "error part with nsided contains other elem types"},
  };
  for (const Case& c : cases) {
    // The index accepts all of these files; the faults come to light only when the build reads the
    // sections, which is why the status is 0 here and 5 below.
    ASSERT_EQ(index_part(c.body), 0) << c.what;
    EXPECT_EQ(build({1}, {}), 5) << c.what;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.what << ": " << output;
    EXPECT_EQ(part_count, 0) << c.what;
  }
}

// Connectivity is checked piece by piece as it is read: a node number out of range is
// found wherever it stands (the first value, inside a run, the last value, a later piece
// of a large section) and named in the message; the bounds 1 and the node count are kept.
TEST_F(CobaltPart, NodeNumbersOutOfRangeAreFoundAnywhereInTheSection) {
  constexpr int kNodes = 5;
  constexpr int kQuads = 20000;  // 80000 values: more than one piece of the read
  const std::vector<float> row(kNodes, 0.0f);
  struct Case {
    long at;  // index of the changed value among the section's 4 * kQuads values
    int32_t value;
    bool refused;
  };
  const std::vector<Case> cases = {
      {0, 0, true},
      {5, -1, true},
      {4 * kQuads - 1, kNodes + 1, true},
      {70001, INT32_MIN, true},
      {70002, INT32_MAX, true},
      {4 * kQuads - 1, kNodes, false},
      {3, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> con(4 * kQuads);
    // The fill stays within 2 to 5 and is valid for 5 nodes, so a refusal can only come from the
    // one value changed afterwards.
    for (size_t q = 0; q < con.size(); ++q) con[q] = static_cast<int32_t>(q % 4) + 2;  // 2..5
    con[static_cast<size_t>(c.at)] = c.value;
    ASSERT_EQ(index_part([&](test::FixtureWriter& w) {
                w.string80("coordinates").ints({kNodes}).floats(row).floats(row).floats(row);
                w.string80("quad4").ints({kQuads}).ints(con);
              }),
              0)
        << c.at;
    const int r = build({1}, {});
    const std::string named = "node number: " + std::to_string(c.value) + " is not one of the 5 nodes";
    if (c.refused) {
      EXPECT_EQ(r, 5) << c.at;
      EXPECT_NE(output.find(named), std::string::npos) << c.at << ": " << output;
      EXPECT_EQ(part_count, 0) << c.at;
    } else {
      EXPECT_EQ(r, 0) << c.at << ": " << output;
      ASSERT_EQ(part_count, 1) << c.at;
      // The flat position splits into element and corner: 79999 is corner 3 of element 19999, and
      // 3 is corner 3 of element 0.
      EXPECT_EQ((*part_at(0)->ele_con[QUAD4])[c.at / 4][c.at % 4], c.value) << c.at;
    }
  }
}

// Counts and sizes the file cannot hold are refused by the index before they size
// anything: no scratch array grows for them.
TEST_F(CobaltPart, CountsLargerThanTheFileAreRefusedByTheIndex) {
  struct Case {
    const char* what;
    std::function<void(test::FixtureWriter&)> body;
  };
  const std::vector<Case> cases = {
      {"coordinates",
       [](test::FixtureWriter& w) {
         w.string80("coordinates").ints({1000000}).floats({0, 0, 0});
       }},
      {"nsided elements",
       [](test::FixtureWriter& w) {
         // At four bytes for each element's node count, this would need 8 GB, while the file holds
         // two values.
         w.string80("nsided").ints({2000000000}).ints({3, 3});
       }},
      {"block sizes past 64 bits",
       [](test::FixtureWriter& w) {
         // The product is 2^30 * 2^30 * 2^4 = 2^64, which wraps to 0 in 64-bit arithmetic. A check
         // made on the finished product would see an empty block, so the overflow has to be caught
         // while multiplying.
         w.string80("block").ints({1073741824, 1073741824, 16});
       }},
      {"block sizes at the int limit",
       [](test::FixtureWriter& w) {
         w.string80("block").ints({2147483647, 2147483647, 2147483647});
       }},
      {"iblanks of a uniform block",
       [](test::FixtureWriter& w) {
         // The 700000000 nodes fit in an int, but their iblank values take 2.8 GB. A uniform block
         // stores no coordinates per node, so the iblank section is what has to be measured
         // against the file.
         w.string80("block iblanked uniform").ints({1000, 1000, 700}).floats({0, 0, 0, 1, 1, 1}).ints({1, 1});
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_part(c.body), 3) << c.what;
    // A scratch array sized from the claimed 1000000 nodes would break this bound, so a refusal
    // that came too late would show here.
    EXPECT_LT(temp_arrays.newid.size(), 1000u) << c.what;
  }
}

TEST_F(CobaltParts, EditionSixFileIsRefused) {
  BinC = ASCII_FILE;
  // Coordinates follow the header with no part line before them, and that is enough for status 3.
  // The explanation goes to stderr, so that stream is captured here.
  path = dir.put("e6.geo", "d1\nd2\nnode id off\ncoordinates\n0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(al_varnix_geometry_summary(path.c_str(), 1, 0), 3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Is Regular varnix, instead of Cobalt format"),
            std::string::npos);
}

TEST_F(CobaltParts, BlockWordsOnlyTakeIblankedSecond) {
  int ib = 0, layout = 0;
  al_block_words("block iblanked uniform", &ib, &layout);
  EXPECT_EQ(ib, 1);
  EXPECT_EQ(layout, LAYOUT_UNIFORM);
  // The word counts as iblanked only directly after "block". The call also has to write 0 over the
  // 1 left by the previous call, so the outputs do not depend on what the caller had in them.
  al_block_words("block uniform iblanked", &ib, &layout);
  EXPECT_EQ(ib, 0);
  EXPECT_EQ(layout, LAYOUT_UNIFORM);
}

// A block large enough to take gigabytes is a model, not a fault, but says its size in the
// log before the memory is taken; a small one says nothing.
TEST_F(CobaltParts, LargeBlocksSayTheirSizeFirst) {
  struct Case {
    std::array<int, 3> dims;
    bool iblanked;
    const char* what;
    const char* gb;  // the size the note gives; null: no note
  };
  // Counting a GB as 10^9 bytes, a plain part comes to 16 bytes a node (200 million nodes, 3.2
  // GB), an iblanked one to 28 and the extents to 4. The extents of 100 million nodes, 0.4 GB,
  // stay silent while 0.8 GB is reported, so the limit lies between them.
  const Case cases[] = {
      {{1000, 1000, 200}, false, "part", "3.2"},    {{1000, 1000, 700}, true, "part", "19.6"},
      {{1000, 1000, 700}, false, "extents", "2.8"}, {{1000, 1000, 200}, false, "extents", "0.8"},
      {{100, 100, 100}, true, "part", nullptr},     {{1000, 1000, 100}, false, "extents", nullptr},
  };
  for (const Case& c : cases) {
    // No file is involved: entry 0 is unused because file parts count from 1, and a block keeps
    // its i, j and k sizes in the first three element counts.
    Pbuild.assign(2, PBUILD{});
    for (int a = 0; a < 3; ++a) Pbuild[1].elem_counts[a] = c.dims[static_cast<size_t>(a)];
    const int r9[9] = {0, c.dims[0] - 1, 1, 0, c.dims[1] - 1, 1, 0, c.dims[2] - 1, 1};
    const long long bytes =
        std::strcmp(c.what, "part") == 0 ? al_block_part_bytes(1, r9, c.iblanked, false) : al_block_extent_bytes(1);
    const long long nodes = 1LL * c.dims[0] * c.dims[1] * c.dims[2];
    const std::string note = c.gb == nullptr
                                 ? ""
                                 : "  Block " + std::to_string(c.dims[0]) + " x " + std::to_string(c.dims[1]) + " x " +
                                       std::to_string(c.dims[2]) + " (" + std::to_string(nodes) +
                                       " nodes) takes about " + c.gb + " GB of memory for its " + c.what + "\n";
    EXPECT_EQ(al_block_memory_note(c.dims.data(), bytes, c.what), note);
    testing::internal::CaptureStdout();
    al_note_block_memory(1, bytes, c.what);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), note);
  }
}

}  // namespace
}  // namespace varnix
