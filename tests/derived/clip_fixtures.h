// The "clip" exchange as the client writes it, and the checks the clip tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/clip_parts.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix::test {

struct ClipArgs {
  int tool = 0, flag = 0, count_a = 0, count_b = 0;
  std::vector<float> p1 = {0, 0, 0}, p2 = {1, 0, 0}, p3 = {0, 1, 0};
  float radius = 0, half_angle = 0;
  std::vector<float> coefs = std::vector<float>(10, 0.0f);
  std::vector<float> profile_r = std::vector<float>(10, 0.0f), profile_z = std::vector<float>(10, 0.0f);
  int line_part = 0;
  int box_flag = 1;
  std::vector<float> open = std::vector<float>(6, 0.0f);
  int mode = 1;
  int n = -1;  // -1: the list's own length
  std::vector<int> parts;
  std::vector<int> numbers;
};

// Writes the exchange on the client's end, each field in its order.
inline void send_clip(int c, const ClipArgs& a) {
  ccsint(c, a.tool);
  ccsint(c, a.flag);
  ccsint(c, a.count_a);
  ccsint(c, a.count_b);
  for (const auto* p : {&a.p1, &a.p2, &a.p3}) ccsfar(c, p->data(), static_cast<int>(p->size()));
  if (a.tool == 3 || a.tool == 5) ccsflt(c, a.radius);
  if (a.tool == 4) ccsflt(c, a.half_angle);
  if (a.tool == 8) ccsfar(c, a.coefs.data(), static_cast<int>(a.coefs.size()));
  if (a.tool == 6 || a.tool == 7) {
    ccsfar(c, a.profile_r.data(), static_cast<int>(a.profile_r.size()));
    ccsfar(c, a.profile_z.data(), static_cast<int>(a.profile_z.size()));
    ccsint(c, a.line_part);
  }
  if (a.tool == 15) {
    ccsint(c, a.box_flag);
    ccsfar(c, a.open.data(), static_cast<int>(a.open.size()));
  }
  ccsint(c, a.mode);
  ccsint(c, a.n >= 0 ? a.n : static_cast<int>(a.parts.size()));
  ccsiar(c, a.parts.data(), static_cast<int>(a.parts.size()));
  ccsint(c, static_cast<int>(a.numbers.size()));
  ccsiar(c, a.numbers.data(), static_cast<int>(a.numbers.size()));
}

class ClipCase : public IsoLinkCase {
 protected:
  // The fixtures are solid blocks: not a flat model (a reader would have cleared it).
  void SetUp() override {
    IsoLinkCase::SetUp();
    model_is_2d = 0;
  }
  // Sends the exchange, runs the handler, and checks that it read the whole exchange and
  // answered nothing.
  void clip(const ClipArgs& a) {
    send_clip(pair->peer(), a);
    clip_part_comm();
    EXPECT_EQ(pair->pending_bytes(), 0);
  }
  static std::vector<XYZ> nodes_of(int number) {
    std::vector<XYZ> out;
    const int slot = part_slot(number);
    if (slot < 0) return out;
    for (int n = 1; n <= Parts[static_cast<size_t>(slot)]->nnode; ++n) out.push_back(node_xyz(slot, n));
    return out;
  }
  // The part's nodes as a set, rounded to a grid of 1e-5 so that two builds compare.
  static std::set<std::tuple<long, long, long>> node_set(int number) {
    std::set<std::tuple<long, long, long>> s;
    for (const XYZ& p : nodes_of(number))
      s.insert({std::lround(p[0] * 1e5), std::lround(p[1] * 1e5), std::lround(p[2] * 1e5)});
    return s;
  }
  // The two parts have the same nodes (in any order) within tol in each coordinate.
  static void expect_same_nodes(int a, int b, float tol) {
    const auto na = nodes_of(a), nb = nodes_of(b);
    EXPECT_EQ(na.size(), nb.size()) << a << " and " << b;
    int unmatched = 0;
    for (const XYZ& p : na) {
      bool match = false;
      for (const XYZ& q : nb)
        match =
            match || (std::fabs(p[0] - q[0]) <= tol && std::fabs(p[1] - q[1]) <= tol && std::fabs(p[2] - q[2]) <= tol);
      unmatched += match ? 0 : 1;
    }
    EXPECT_EQ(unmatched, 0) << a << " and " << b;
  }
  // Every node of the part satisfies the check (and the part has some).
  static void expect_nodes(int number, const std::function<bool(const XYZ&)>& on_tool, const char* what) {
    const auto nodes = nodes_of(number);
    EXPECT_FALSE(nodes.empty()) << what;
    int bad = 0;
    for (const XYZ& p : nodes) bad += on_tool(p) ? 0 : 1;
    EXPECT_EQ(bad, 0) << what << ": " << bad << " of " << nodes.size() << " nodes off the tool";
  }
};

}  // namespace varnix::test
