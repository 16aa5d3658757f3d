/*
 * Turns the counts and messages of an export run into text on one C stream, in the style fixed at
 * construction. Finished lines go through line(), while saved() in the in-place style leaves its
 * text open and sets line_open_, so that the next finished line wipes it first.
 */
#include "cli/export/progress.h"

#include "base/safe_text.h"

namespace vkf {

void Progress::saved(std::size_t number, std::size_t members, const std::string& id, std::size_t friends) {
    if (style_ == Style::quiet) {
        return;
    }
    const std::string text = "[" + std::to_string(number) + "/" + std::to_string(members) + "] " + id + ": " +
                             std::to_string(friends) + " friends";
    // No line feed ends this text, so a buffered stream might hold it back without the flush.
    if (style_ == Style::in_place) {
        (void)std::fprintf(out_, "%s%s", clear_line, text.c_str());
        (void)std::fflush(out_);
        line_open_ = true;
        return;
    }
    line(text);
}

void Progress::failed(const std::string& id, std::string_view message) {
    line(id + ": " + single_line_sentence(message));
}

void Progress::lost(std::string_view message) {
    line(single_line_sentence(message));
}

void Progress::finished(const ExportTally& tally) {
    if (style_ == Style::quiet) {
        return;
    }
    std::string text = std::to_string(tally.members) + (tally.members == 1 ? " member: " : " members: ") +
                       std::to_string(tally.saved) + " saved, " + std::to_string(tally.failed) + " failed";
    if (tally.skipped != 0) {
        text += ", " + std::to_string(tally.skipped) + " skipped";
    }
    if (tally.hidden != 0) {
        text += ", " + std::to_string(tally.hidden) + " private";
    }
    if (tally.stop_signal != 0) {
        // The four counts must not overlap, as the subtraction is unsigned: of 300 members, 120
        // saved, 2 failed, 3 skipped and 5 private make 130, leaving 170 not tried.
        const std::size_t done = tally.saved + tally.failed + tally.skipped + tally.hidden;
        text += ", " + std::to_string(tally.members - done) + " not tried (interrupted)";
    }
    line(text);
}

void Progress::line(const std::string& text) {
    (void)std::fprintf(out_, "%s%s\n", line_open_ ? clear_line : "", text.c_str());
    (void)std::fflush(out_);
    line_open_ = false;
}

}  // namespace vkf
