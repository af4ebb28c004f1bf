/*
 * Tests the choice of painting on the processor. A folder of device nodes counts as having a GPU
 * only when it contains a render node, and painting on the processor is chosen only when there is
 * no render node and the user gave no value of their own. Each test gets a scratch folder named
 * after the pid and the test's name.
 */
#include "painting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tessary::painting {
namespace {

namespace fs = std::filesystem;

class DriFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tessary-painting-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Writes a one-byte plain file; has_render_node accepts it when its name is right.
  void add(const char* name) { std::ofstream(root_ / name).put('\0'); }

  fs::path root_;
};

TEST_F(DriFolder, OnlyARenderNodeCountsAsAGpu) {
  EXPECT_FALSE(has_render_node(root_)) << "an empty folder";
  // A folder that does not exist gives false.
  EXPECT_FALSE(has_render_node(root_ / "missing")) << "no folder at all";
  add("card0");
  EXPECT_FALSE(has_render_node(root_)) << "a display card alone offers no render node";
  add("renderD128");
  EXPECT_TRUE(has_render_node(root_));
}

TEST_F(DriFolder, PaintsOnTheProcessorOnlyWithoutAGpuAndWithoutTheUsersOwnChoice) {
  EXPECT_TRUE(paint_on_cpu(root_, std::nullopt));
  // Any explicit user value, here "0", wins even when there is no GPU.
  EXPECT_FALSE(paint_on_cpu(root_, "0")) << "the user's own value stands";
  add("renderD128");
  EXPECT_FALSE(paint_on_cpu(root_, std::nullopt));
}

}  // namespace
}  // namespace tessary::painting
