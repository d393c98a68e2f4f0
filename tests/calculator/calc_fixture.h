// Calculator command tests over the in-process link pair: the patch part and variables of
// the kernel tests, the client's side of a command's exchange, and its replies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/calculator/recipes.h"
#include "server/core/wire.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/support/link_pair.h"

namespace varnix::test {

class CalcTest : public KernelTest {
 protected:
  // The link pair enters the link table, which the reset empties: it comes after it.
  void SetUp() override {
    pair.reset();
    KernelTest::SetUp();
    // One data time set of one step holds every variable the tests make.
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    tset_of(1)->nsteps = 1;
    time_set = 1;
    pair = std::make_unique<LinkPair>();
  }
  int c() const { return pair->peer(); }

 public:
  // The client's side of an exchange, chained in the order the command reads it.
  CalcTest& i(int x) {
    ccsint(c(), x);
    return *this;
  }
  CalcTest& f(float x) {
    ccsflt(c(), x);
    return *this;
  }
  CalcTest& ints(const std::vector<int>& x) {
    ccsiar(c(), x.data(), static_cast<int>(x.size()));
    return *this;
  }
  // The part count and the list.
  CalcTest& parts(const std::vector<int>& x) { return i(static_cast<int>(x.size())).ints(x); }
  // The name flag and the name (flag 0 for an empty one).
  CalcTest& name(const std::string& text) {
    if (text.empty()) return i(0);
    i(1);
    ccsstr(c(), text.c_str(), static_cast<int>(text.size()) + 1);
    return *this;
  }

 protected:
  // Runs the handler and gives every int it sent.
  std::vector<int> run(void (*handler)()) {
    handler();
    std::vector<int> out;
    while (pair->pending_bytes() > 0) {
      int x = 0;
      if (ccrint(c(), 1, &x) != 0) break;
      out.push_back(x);
    }
    return out;
  }
  // The newest variable, the one a command just made.
  static int newest() { return Vsum.numvars; }
  static compute_recipe* recipe(int v) { return How_NCV_var[static_cast<size_t>(v)].get(); }
  static float param(const compute_recipe& r, int k) {
    float x;
    std::memcpy(&x, &r.param[static_cast<size_t>(k - 1)], 4);
    return x;
  }
  static bool last_in_order(int kind, int v) {
    return computed_order.count > 0 && computed_order.ids[computed_order.count - 1] == v &&
           computed_order.kinds[computed_order.count - 1] == kind;
  }

  std::unique_ptr<LinkPair> pair;
};

}  // namespace varnix::test
