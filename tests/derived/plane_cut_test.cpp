#include "server/derived/plane_cut.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/platform_pool.h"
#include "server/derived/clip_fields.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_block.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_engine.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::XYZ;
namespace tk = clip_tool_kind;

constexpr int kClip = 20;

// A plane by three points.
struct Plane {
  const char* name;
  std::array<float, 3> p1, p2, p3;
};

// Everything a clip part holds that a client sees: the part (nodes, element rows) and the
// carried values, node and element, as their bytes.
struct ClipImage {
  test::BuiltImage part;
  std::vector<float> values;
  bool operator==(const ClipImage&) const = default;
};

class PlaneCut : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    node_var = test::iso_variable(SCALAR, PER_NODE);
    vector_var = test::iso_variable(VECTOR, PER_NODE);
    elem_var = test::iso_variable(SCALAR, PER_ELEM);
  }
  void TearDown() override {
    plat_pool_set_size(PLAT_POOL_MAX);
    test::reset_all_state();
  }

  // The variables on a parent: a node scalar and vector from the coordinates, an element
  // scalar from the element's type and number.
  void carry(int slot) {
    test::node_scalar(slot, node_var, [](const XYZ& p) { return 1 + 2 * p[0] - 3 * p[1] + 5 * p[2] * p[2]; });
    test::node_vector(slot, vector_var, [](const XYZ& p) { return VEC3{p[2], -p[0], p[0] * p[1]}; });
    test::elem_values(slot, elem_var, [](int t, int e) { return VEC3{float(100 * t + e), 0, 0}; });
  }

  // The clip of the parents by the plane into part kClip. fresh: each parent's field is
  // written anew (the first cut of a plane); else the field of the same plane is kept and
  // cut again.
  ClipImage clip(const std::vector<int>& parents, const Plane& pl, bool fresh) {
    for (int number : parents)
      if (fresh) part_settings.iso_field_kind[part_slot(number)] = -1;
    EXPECT_EQ(clip_part(static_cast<int>(parents.size()), parents.data(), kClip, tk::PLANE, 0, 0, 0, pl.p1.data(),
                        pl.p2.data(), pl.p3.data(), 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0),
              0)
        << pl.name;
    for (int number : parents) EXPECT_EQ(part_settings.iso_field_rebuilt[part_slot(number)], fresh ? 1 : 0) << pl.name;
    return image();
  }

  ClipImage image() const {
    ClipImage im{test::built_image(kClip), {}};
    const PART& p = *part_at(part_slot(kClip));
    auto push = [&](const float* v, int n) { im.values.insert(im.values.end(), v, v + n); };
    if (p.nnode > 0) {
      push(p.va[static_cast<size_t>(node_var)]->rn->sca.data() + 1, p.nnode);
      push(p.va[static_cast<size_t>(vector_var)]->rn->vec.data()[1].data(), 3 * p.nnode);
    }
    for (int t : {BAR2, TRIA3, NSIDED})
      for (int e = 0; e < p.num_elems[t]; ++e)
        im.values.push_back(p.va[static_cast<size_t>(elem_var)]->re->type[static_cast<size_t>(t)].sca[e][0]);
    return im;
  }

  int node_var = 0, vector_var = 0, elem_var = 0;
};

// A volume part of every element kind the cut takes, over an n^3 lattice: cubes in turn a
// hexa8, five tetra4 or two penta6, with a quad4 shell on the bottom face and bar2 edges
// along x at the bottom.
constexpr int kFiveTetras[5][4] = {{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}};
int mixed_part(int number, int n) {
  const int slot = test::make_test_part(number, test::lattice(n), 0);
  std::vector<std::vector<int>> hexa, tetra, penta, quad, bar;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const auto c = test::cube_corners(n, i, j, k);
        switch ((i + 2 * j + 3 * k) % 3) {
          case 0: hexa.push_back({c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]}); break;
          case 1:
            for (const auto& t : kFiveTetras)
              tetra.push_back({c[static_cast<size_t>(t[0])], c[static_cast<size_t>(t[1])], c[static_cast<size_t>(t[2])],
                               c[static_cast<size_t>(t[3])]});
            break;
          default:
            penta.push_back({c[0], c[1], c[2], c[4], c[5], c[6]});
            penta.push_back({c[1], c[3], c[2], c[5], c[7], c[6]});
        }
        if (k == 0) quad.push_back({c[0], c[1], c[3], c[2]});
        if (k == 0 && j == 0) bar.push_back({c[0], c[1]});
      }
  test::add_test_elems(slot, HEXA8, hexa);
  test::add_test_elems(slot, TETRA4, tetra);
  test::add_test_elems(slot, PENTA6, penta);
  test::add_test_elems(slot, QUAD4, quad);
  test::add_test_elems(slot, BAR2, bar);
  return slot;
}

// Tilted and axis planes, planes through lattice nodes exactly (nodes on the plane, whole
// cell faces in it) and a plane that misses every part.
const Plane kPlanes[] = {
    {"tilted", {0.0f, 0.0f, 0.31f}, {1.0f, 0.0f, 0.52f}, {0.0f, 1.0f, 0.43f}},
    {"through a node layer", {0.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.5f}},
    {"through nodes, tilted", {0.75f, 0.0f, 0.0f}, {0.0f, 0.75f, 0.0f}, {0.0f, 0.0f, 0.75f}},
    {"on the bottom face", {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {"missing the parts", {0.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 2.0f}, {0.0f, 1.0f, 2.0f}},
};

// The first cut of a plane goes straight from the field and leaves no working set; the
// cut of the same kept field goes through the working set. Both give the same part, byte
// for byte, on element parts of every kind, each alone and all together.
TEST_F(PlaneCut, StraightCutGivesTheWorkingSetCutsPartByteForByte) {
  carry(test::hexa_grid_part(1, 8));
  carry(test::tetra_grid_part(2, 8));
  carry(mixed_part(3, 8));
  for (const std::vector<int>& parents : {std::vector<int>{1}, {2}, {3}, {1, 2, 3}})
    for (const Plane& pl : kPlanes) {
      const ClipImage straight = clip(parents, pl, true);
      EXPECT_EQ(N_isocells, 0) << pl.name;
      EXPECT_EQ(iso_cache_part, -1) << pl.name;
      const ClipImage engine = clip(parents, pl, false);
      EXPECT_EQ(iso_cache_part, parents.back()) << pl.name;
      EXPECT_TRUE(straight == engine) << pl.name << ", parts from " << parents.front();
      const bool misses = std::strcmp(pl.name, "missing the parts") == 0;
      EXPECT_EQ(straight.part.nnode == 0, misses) << pl.name;
    }
}

// The straight cut leaves no working set behind that a later cut could take for its own:
// a moved plane (the field kept, cut at another value) after a straight cut gives, in
// normal and in realtime mode, the part it gives after a cut that built the working set.
TEST_F(PlaneCut, MovedPlaneAfterAStraightCutGivesTheWorkingSetsPart) {
  carry(test::hexa_grid_part(1, 8));
  carry(mixed_part(2, 8));
  const Plane at = kPlanes[0];
  Plane moved = at;
  for (auto* p : {&moved.p1, &moved.p2, &moved.p3}) (*p)[2] += 0.07f;
  for (int realtime : {0, 1}) {
    auto move = [&] {
      const std::vector<int> parents = {1, 2};
      EXPECT_EQ(clip_part(2, parents.data(), kClip, tk::PLANE, 0, 0, 0, moved.p1.data(), moved.p2.data(),
                          moved.p3.data(), 0, 0, nullptr, nullptr, 0, nullptr, 0, realtime, node_var),
                0);
      EXPECT_EQ(part_settings.iso_field_rebuilt[part_slot(1)], 0);
      return image();
    };
    clip({1, 2}, at, true);
    const ClipImage after_straight = move();
    clip({1, 2}, at, true);
    clip({1, 2}, at, false);
    const ClipImage after_working_set = move();
    EXPECT_GT(after_straight.part.nnode, 0);
    EXPECT_TRUE(after_straight == after_working_set) << "realtime " << realtime;
  }
}

// The straight cut overwrites the engine's one working set in memory: a working set that
// another part's isosurface left there is not taken as current afterwards.
TEST_F(PlaneCut, AnotherPartsWorkingSetIsNotTakenAfterAStraightCut) {
  carry(test::hexa_grid_part(1, 8));
  const int slot = test::tetra_grid_part(2, 8);
  carry(slot);
  // An isosurface of a variable, as its command marks the field.
  part_settings.iso_field_kind[slot] = 0;
  // Each into a part of its own (the engine appends to a part it finds).
  int number = 30;
  auto contour = [&](float iso) {
    if (vars_cinch_into_lists(0) < 0) return test::BuiltImage{};
    const float zero[3][3] = {};
    const int parent = 2;
    EXPECT_EQ(iso_generate(0, 0, zero, 1, &parent, number, node_var, node_var, &iso), 1);
    return test::built_image(number++);
  };
  contour(2.0f);
  const test::BuiltImage alone = contour(2.5f);
  contour(2.0f);
  clip({1}, kPlanes[0], true);
  const test::BuiltImage after_clip = contour(2.5f);
  EXPECT_GT(alone.nnode, 0);
  EXPECT_TRUE(alone == after_clip);
}

// An allocation failing anywhere in a straight cut fails the clip, or leaves it whole,
// and never a working set claimed current: the next clip gives the part it gave before.
// The engine's lists are freed before each try, so that the cut allocates them all.
TEST_F(PlaneCut, AnAllocationFailingAnywhereLeavesTheNextClipWhole) {
  carry(test::hexa_grid_part(1, 8));
  const ClipImage want = clip({1}, kPlanes[0], true);
  const Plane& pl = kPlanes[0];
  const int parent = 1;
  testing::internal::CaptureStderr();
  int failed = 0;
  for (long failing = 1;; ++failing) {
    part_settings.iso_field_kind[part_slot(1)] = -1;
    iso_reset();
    const long before = alloc_request_count();
    alloc_fail_after(failing);
    const int r = clip_part(1, &parent, kClip, tk::PLANE, 0, 0, 0, pl.p1.data(), pl.p2.data(), pl.p3.data(), 0, 0,
                            nullptr, nullptr, 0, nullptr, 0, 0, 0);
    alloc_fail_after(0);
    if (alloc_request_count() - before < failing) break;  // the clip ran through
    if (r != 0) ++failed;
    EXPECT_EQ(iso_cache_part, -1) << failing;
    EXPECT_TRUE(clip({1}, pl, true) == want) << failing;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(failed, 0);
}

// A block is never taken straight: its own path or the working set cuts it, as before.
TEST_F(PlaneCut, ABlockGivesTheWorkingSetCutsPart) {
  const int slot = test::make_block_part(1, 9, 9, 9);
  carry(slot);
  for (const Plane& pl : kPlanes) {
    const ClipImage first = clip({1}, pl, true);
    iso_block_rows = 0;
    const ClipImage engine = clip({1}, pl, false);
    iso_block_rows = 1;
    EXPECT_TRUE(first == engine) << pl.name;
  }
}

// The crossed cells split into runs on the pool (and the engine's cut after them) give
// the serial part byte for byte.
TEST_F(PlaneCut, PoolGivesTheSerialPartByteForByte) {
  carry(test::hexa_grid_part(1, 42));
  carry(mixed_part(2, 30));
  const Plane pl = kPlanes[0];
  std::vector<ClipImage> runs;
  for (int pool : {1, PLAT_POOL_MAX}) {
    plat_pool_set_size(pool);
    runs.push_back(clip({1, 2}, pl, true));
  }
  ASSERT_GT(runs[0].part.nnode, 1000);
  EXPECT_TRUE(runs[0] == runs[1]);
}

// A realtime cut and a cut of a kept field are the working set's: the straight path
// declines them and leaves the engine's state alone.
TEST_F(PlaneCut, DeclinesRealtimeKeptFieldsAndBlocks) {
  const int hexa = test::hexa_grid_part(1, 4);
  const int block = test::make_block_part(2, 5, 5, 5);
  for (int slot : {hexa, block}) {
    float* f = new_clip_field(slot, "test", "field", 0);
    ASSERT_NE(f, nullptr);
    for (int n = 1; n <= part_at(slot)->nnode; ++n) f[n] = 0.01f * static_cast<float>(n);
    part_settings.iso_field_kind[slot] = FIELD_KIND_PLANE;
    part_settings.iso_field_rebuilt[slot] = 1;
  }
  EXPECT_EQ(plane_cut_polys(hexa, FIELD_VAR, 0, 1, 0.5f), 0);
  EXPECT_EQ(plane_cut_polys(block, FIELD_VAR, 0, 0, 0.5f), 0);
  part_settings.iso_field_rebuilt[hexa] = 0;
  EXPECT_EQ(plane_cut_polys(hexa, FIELD_VAR, 0, 0, 0.5f), 0);
  part_settings.iso_field_rebuilt[hexa] = 1;
  part_settings.iso_field_kind[hexa] = FIELD_KIND_SPHERE;
  EXPECT_EQ(plane_cut_polys(hexa, FIELD_VAR, 0, 0, 0.5f), 0);
  part_settings.iso_field_kind[hexa] = FIELD_KIND_PLANE;
  EXPECT_EQ(plane_cut_polys(hexa, FIELD_VAR, 0, 0, 0.5f), 1);
}

}  // namespace
}  // namespace varnix
