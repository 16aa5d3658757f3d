#pragma once

#include "tests/gui/xvfb.h"

#include <gtest/gtest.h>

#include <memory>

namespace vkf::test {

// Every GUI test process gets its own X server for its whole run.
class GuiEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { xvfb_ = std::make_unique<Xvfb>(test_dpi()); }
    void TearDown() override { xvfb_.reset(); }

  private:
    std::unique_ptr<Xvfb> xvfb_;
};

}  // namespace vkf::test
