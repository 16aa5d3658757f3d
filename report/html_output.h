#pragma once
// HTML written a piece at a time, handed on in blocks as it grows (through graph/'s XmlOutput).
// Every text from outside goes through text(), which makes it safe wherever it lands in the page:
// an element's text, a quoted attribute, an SVG <title>.
#include "graph/xml_output.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vkf {

// `text` as HTML text, added to `out`: <>&"' as references; control characters (C0, DEL, C1) as
// blanks; bytes that are not UTF-8, noncharacters and the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), which would reorder the page after them, as U+FFFD.
void append_html_text(std::string& out, std::string_view text);

class HtmlOutput {
  public:
    explicit HtmlOutput(GraphSink sink);

    // Markup as it is.
    HtmlOutput& raw(std::string_view markup);
    // Text from outside, escaped (append_html_text).
    HtmlOutput& text(std::string_view text);
    // A count, its thousands apart: 12,345.
    HtmlOutput& count(std::int64_t value);
    // A coordinate with one decimal, whatever the locale.
    HtmlOutput& coordinate(double value);

    // Hands the rest on.
    void finish();

  private:
    XmlOutput out_;
    std::string scratch_;
};

// 12,345: a count as the page writes it.
std::string grouped_count(std::int64_t value);

}  // namespace vkf
