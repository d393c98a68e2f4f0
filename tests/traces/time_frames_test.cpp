#include <gtest/gtest.h>

#include <vector>

#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/traces/time_frames.h"
#include "server/traces/trace_slots.h"
#include "server/traces/trace_steps.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// A hexa8 part with its maps, search record and a per-node vector (variable 1), and a
// part dressed as an iblanked block (ranges, cells and iblanking are all the shift reads).
class TimeFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    ASSERT_EQ(test::make_test_time_set(1, {0.0f, 1.0f, 2.0f, 3.0f}), 1);
    ASSERT_EQ(test::define_test_variable(1, VECTOR, PER_NODE), 1);
    const test::Lattice L{2, 2, 2, 0.5f, 0.0f, 0.0f, 0.0f};
    slots_[0] = test::make_hexa_mesh(1, L);
    slots_[1] = test::make_hexa_mesh(2, L);
    for (int s : slots_) {
      ASSERT_GE(s, 0);
      ASSERT_EQ(test::fill_node_values(s, 1, [](float, float, float) { return std::array<float, 9>{1, 0, 0}; }), 1);
    }
    int skin = 0;
    ASSERT_EQ(init_search_parts(2, slots_, &skin, 1), 1);
    PART& b = block();
    b.structured_kind = 1;
    b.num_cells = 8;
    b.ijk[0].max = 3;
    b.iblank.make().resize(27);
  }
  void TearDown() override { test::reset_all_state(); }

  PART& part() { return *Parts[static_cast<size_t>(slots_[0])]; }
  PART& block() { return *Parts[static_cast<size_t>(slots_[1])]; }

  int slots_[2] = {-1, -1};
};

// What one shift did to a part, seen from the arrays both levels held before it.
struct Seen {
  const void* coords;
  const void* coords2;
  const void* con;
  const void* con2;
  const void* map;
  const void* map2;
  const void* search;
  const void* search2;
  const void* iblank;
  const void* iblank2;
  const PVAR* va;
  const PVAR* vb;
};

Seen seen(const PART& p) {
  return {p.coords.get(),           p.coords2.get(),           p.ele_con[HEXA8].get(), p.ele_con2[HEXA8].get(),
          p.ele_map_c[HEXA8].get(), p.ele_map_c2[HEXA8].get(), p.srchg.get(),          p.srchg2.get(),
          p.iblank.get(),           p.iblank2.get(),           p.va[1].get(),          p.vb[1].get()};
}

TEST_F(TimeFrames, AShiftSharesExchangesOrLeavesTheGeometryAsItsChangeModeAsks) {
  struct Case {
    int mode;
    bool exchanges;     // the geometry changes level (connectivity changes)
    bool clears_built;  // level 0's maps are marked unbuilt
  };
  for (const Case c : {Case{NO_CHANGE, false, false}, Case{COORD_CHANGE, false, true}, Case{CONN_CHANGE, true, true}}) {
    SetUp();
    Geom_change = c.mode;
    for (PART* p : {&part(), &block()}) {
      const Seen before = seen(*p);
      const int nnode = p->nnode;
      const int hexas = p->num_elems[HEXA8];
      ASSERT_EQ(shift_time_level(1, p == &part() ? &slots_[0] : &slots_[1]), 1);
      const Seen after = seen(*p);
      SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (p == &block() ? " block" : " part"));
      EXPECT_EQ(p->nnode2, nnode);
      EXPECT_EQ(p->num_elems2[HEXA8], hexas);
      EXPECT_EQ(after.coords2, before.coords);
      EXPECT_EQ(after.con2, before.con);
      EXPECT_EQ(after.map2, before.map);
      EXPECT_EQ(after.search2, before.search);
      EXPECT_EQ(p->elem_maps_built2, 1);
      EXPECT_EQ(p->elem_maps_built, c.clears_built ? 0 : 1);
      if (c.exchanges) {
        // Level 0 is left empty for the next step's geometry; nothing is shared.
        EXPECT_EQ(p->nnode, 0);
        EXPECT_EQ(p->num_elems[HEXA8], 0);
        EXPECT_EQ(Origs[static_cast<size_t>(p == &part() ? slots_[0] : slots_[1])]->num_elems[HEXA8], 0);
        EXPECT_EQ(after.coords, nullptr);
        EXPECT_EQ(after.con, nullptr);
        EXPECT_EQ(after.search, nullptr);
        EXPECT_FALSE(p->coords2.shared());
      } else {
        // Both levels hold the same arrays.
        EXPECT_EQ(after.coords, before.coords);
        EXPECT_EQ(after.con, before.con);
        EXPECT_TRUE(p->coords.same_as(p->coords2));
        EXPECT_TRUE(p->srchg.same_as(p->srchg2));
      }
      if (p == &block()) {
        EXPECT_EQ(p->num_cells2, 8);
        EXPECT_EQ(p->ijk2[0].max, 3);
        EXPECT_EQ(after.iblank2, before.iblank);
        EXPECT_EQ(after.iblank, c.exchanges ? nullptr : before.iblank);
      }
      // The values always change level; level 0 gets values of its own to load into.
      EXPECT_EQ(after.vb, before.va);
      ASSERT_NE(after.va, nullptr);
      EXPECT_NE(after.va, before.va);
    }

    // The second shift: fixed geometry moves only the values, moving nodes only the
    // coordinates; then the levels are emptied without touching what level 0 holds.
    if (c.mode != CONN_CHANGE) {
      PART& p = part();
      const Seen before = seen(p);
      ASSERT_EQ(shift_time_level(1, &slots_[0]), 1);
      const Seen after = seen(p);
      EXPECT_EQ(after.va, before.vb);
      EXPECT_EQ(after.vb, before.va);
      EXPECT_EQ(after.con, before.con);
      EXPECT_EQ(after.search2, before.search2);
      if (c.mode == NO_CHANGE) {
        EXPECT_EQ(after.coords, before.coords);
      } else {
        p.coords.writable();  // as a coordinate update makes its own before writing
        const Seen moved = seen(p);
        ASSERT_EQ(shift_time_level(1, &slots_[0]), 1);
        EXPECT_EQ(p.coords.get(), moved.coords2);
        EXPECT_EQ(p.coords2.get(), moved.coords);
      }
      const float x = (*p.coords)[0][2];
      reset_time_levels();
      EXPECT_EQ(p.nnode2, 0);
      EXPECT_EQ(p.num_elems2[HEXA8], 0);
      EXPECT_EQ(p.geom_time, -1.0f);
      EXPECT_FALSE(p.coords.shared());
      EXPECT_EQ((*p.coords)[0][2], x);
      EXPECT_EQ(p.num_elems[HEXA8], 8);
    }
  }
}

TEST_F(TimeFrames, TheFirstFrameIsTheStepAtOrBeforeTheStartAndEndsBeforeTheLimit) {
  Geom_change = NO_CHANGE;
  const TraceDependencies none;
  struct Case {
    float start, limit;
    int result, cur, last;
  };
  for (const Case c : {Case{0.0f, 10.0f, 0, 0, 3}, Case{1.5f, 2.5f, 0, 1, 3}, Case{0.5f, 1.0f, 0, 0, 1},
                       Case{3.0f, 10.0f, 0, 3, 3},  // the last step for both levels
                       Case{0.0f, -1.0f, 0, 0, 3},  // a limit before the first step
                       Case{-0.5f, 10.0f, 14, -7, -7}, Case{3.5f, 10.0f, 14, -7, -7}}) {
    int cur = -7, last = -7;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(init_time_frame(c.start, c.limit, 1, 1, &slots_[0], &cur, &last, none), c.result) << c.start;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cur, c.cur) << c.start;
    EXPECT_EQ(last, c.last) << c.start;
    if (c.result == 14) {
      EXPECT_NE(err.find("time not bounded by the available time steps"), std::string::npos);
    }
    reset_time_levels();
  }
}

TEST_F(TimeFrames, APathlineStepIsAtMostAFifthOfItsFrame) {
  FrameLocation f;
  f.time[0] = 2.0f;
  f.time[1] = 1.0f;
  for (int l = 0; l < 2; ++l) {
    f.at[l].part = slots_[0];
    f.at[l].element = 0;
    f.at[l].type = HEXA8;
  }
  Geom_change = NO_CHANGE;
  ASSERT_EQ(shift_time_level(1, &slots_[0]), 1);
  PART& p = part();
  auto flow = [&](float level0, float level1) {
    for (auto& e : p.va[1]->rn->vec) e = {level0, 0, 0};
    for (auto& e : p.vb[1]->rn->vec) e = {level1, 0, 0};
  };
  // Cells of 0.5 at 4 steps an element: 0.0625 at speed 2, 0.125 at speed 1.
  flow(2.0f, 1.0f);
  struct Case {
    int located0, located1;
    float cap;
  };
  for (const Case c : {Case{1, 1, 0.0625f}, Case{0, 1, 0.125f}, Case{1, 0, 0.0625f}}) {
    f.located[0] = c.located0;
    f.located[1] = c.located1;
    EXPECT_FLOAT_EQ(max_trace_step(f, 4, 1), c.cap) << c.located0 << c.located1;
  }
  // A slow flow would allow huge element steps; the frame caps them.
  flow(1e-6f, 1e-6f);
  f.located[0] = f.located[1] = 1;
  EXPECT_FLOAT_EQ(max_trace_step(f, 4, 1), 0.2f);
}

}  // namespace
}  // namespace varnix
