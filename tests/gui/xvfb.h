#pragma once

#include <string>

#include <sys/types.h>

namespace vkf::test {

// A private X server for one test process: started on a free display chosen by the server itself,
// at the given resolution, and stopped when the object goes. DISPLAY points at it meanwhile.
class Xvfb {
  public:
    explicit Xvfb(int dpi);
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    Xvfb(Xvfb&&) = delete;
    Xvfb& operator=(Xvfb&&) = delete;
    ~Xvfb();

    [[nodiscard]] const std::string& display() const { return display_; }

    static constexpr int screen_width = 1280;
    static constexpr int screen_height = 1024;

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The resolution the GUI tests run at: VKF_TEST_DPI, 96 when unset.
int test_dpi();

}  // namespace vkf::test
