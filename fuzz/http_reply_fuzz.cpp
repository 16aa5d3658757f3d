// Any bytes from a server, cut into pieces anywhere: the reply parser never crashes, keeps every
// line, head and body within its cap, and comes to the same end whether the bytes arrive whole or
// in pieces, since a connection may cut them anywhere.
#include "http/http_errors.h"
#include "http/http_limits.h"
#include "http/http_reply_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    static_cast<void>(std::fprintf(stderr, "invariant broken: %s [%s]\n", what, detail.c_str()));
    std::abort();
}

// What one parse ended in; two runs over the same bytes must match in every field, the error text
// included.
struct Outcome {
    std::string error;
    bool done = false;
    std::string status_line;
    int status = 0;
    bool keeps = false;
    std::string body;
    std::size_t headers = 0;

    bool operator==(const Outcome&) const = default;
};

// Feeds `bytes` at the given cut points, then closes the connection when `closes`.
Outcome parse(const std::string& bytes, const std::vector<std::size_t>& cuts, bool closes) {
    Outcome outcome;
    // Headers are counted as they are handed over, so a cut that loses or repeats one shows up in
    // the comparison.
    vkf::HttpReplyParser parser([&](std::string_view name, std::string_view value) {
        ++outcome.headers;
        if (name.empty() || name.find(':') != std::string_view::npos ||
            value.find('\n') != std::string_view::npos) {
            fail("a header line split wrongly", std::string(name));
        }
    });
    try {
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
            // Cuts must ascend and lie within the text: otherwise `cut - from` would wrap or
            // substr would throw. Two equal cuts feed an empty piece.
            parser.take(std::string_view(bytes).substr(from, cut - from));
            from = cut;
        }
        parser.take(std::string_view(bytes).substr(from));
        // The close is reported only to a parser still waiting for more.
        if (closes && !parser.done()) {
            parser.take_close();
        }
    } catch (const vkf::HttpError& error) {
        outcome.error = error.what();
        if (outcome.error.empty()) {
            fail("an empty message", "");
        }
    }
    // Read after a failure as well, so both runs must also stop in the same state.
    outcome.done = parser.done();
    outcome.status_line = parser.status_line();
    outcome.status = parser.status();
    outcome.keeps = parser.keeps_connection();
    outcome.body = parser.take_body();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool closes = input.ConsumeBool();
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (auto& cut : cuts) {
        cut = input.ConsumeIntegral<std::uint16_t>();
    }
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    // The cuts were drawn before the text's length was known, so they are folded into it here.
    // With 5 bytes, 13 becomes 13 % 6 = 1, while 5 stays as a cut at the very end; the + 1 also
    // keeps an empty text from dividing by zero.
    for (auto& cut : cuts) {
        cut %= bytes.size() + 1;
    }
    std::sort(cuts.begin(), cuts.end());

    const Outcome whole = parse(bytes, {}, closes);
    const Outcome pieces = parse(bytes, cuts, closes);
    if (!(whole == pieces)) {
        fail("the same bytes in pieces came to another end", whole.error + " / " + pieces.error);
    }
    if (whole.status_line.size() > vkf::max_line_length || whole.body.size() > vkf::max_body_bytes) {
        fail("a line or a body past its cap", whole.status_line.substr(0, 80));
    }
    // A 1xx status other than 101 announces a later reply, so a parser that is done without an
    // error must not hold, say, 100. Status 0 is let through.
    if (whole.done && whole.error.empty() && whole.status != 0 && whole.status != 101 && whole.status < 200) {
        fail("an interim reply taken for the final one", whole.status_line);
    }
    return 0;
}
