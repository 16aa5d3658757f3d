#pragma once
// XML written a piece at a time: text escaped so that any name makes a valid document, and the
// document handed on in blocks as it grows.
#include <functional>
#include <string>
#include <string_view>

namespace vkf {

// Where a graph's text goes: standard output, a file. Called with blocks of the document in order.
using GraphSink = std::function<void(std::string_view)>;

class XmlOutput {
  public:
    explicit XmlOutput(GraphSink sink);

    // Markup as it is.
    XmlOutput& raw(std::string_view markup);
    // Text or an attribute's value: <&>"' escaped, and what XML 1.0 cannot hold (control
    // characters, U+FFFE, U+FFFF, bytes that are not UTF-8) a blank or U+FFFD.
    XmlOutput& text(std::string_view text);

    // Hands the rest on.
    void finish();

  private:
    void hand_on_when_full();

    GraphSink sink_;
    std::string buffer_;
};

}  // namespace vkf
