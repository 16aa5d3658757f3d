#include "collect/row_order.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace vkf {

RowOrder::RowOrder(const std::vector<std::string>& ids, std::string_view header, Write writer,
                   RowOrderLimits limits)
    : write_(std::move(writer)),
      limits_(std::move(limits)),
      spilled_rows_(limits_.spill_folder),
      spilled_(ids.size()),
      done_(ids.size(), false),
      held_(ids.size()) {
    place_.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        place_.emplace(ids[i], i);
    }
    write(header);
}

void RowOrder::add(const std::string& id, std::string rows) {
    done(id, std::move(rows));
}

void RowOrder::drop(const std::string& id) noexcept {
    try {
        done(id, std::nullopt);
    } catch (const std::exception&) {
        // Kept in failure_, and thrown again by finish: the member dropped has no rows to fail.
    }
}

void RowOrder::finish() {
    if (failure_) {
        throw std::runtime_error(*failure_);
    }
    while (next_ < held_.size()) {
        write_held(next_++);
    }
}

void RowOrder::done(const std::string& id, std::optional<std::string> rows) {
    const auto found = place_.find(id);
    if (found == place_.end() || done_[found->second]) {
        return;
    }
    const std::size_t place = found->second;
    done_[place] = true;
    if (rows) {
        hold(place, std::move(*rows));
    }
    write_ready();
}

void RowOrder::hold(std::size_t place, std::string rows) {
    // Rows whose turn has come are written at once; only those that must wait count.
    if (place > next_ && held_bytes_ + rows.size() > limits_.most_held) {
        spilled_[place] = spilled_rows_.keep(rows);
        return;
    }
    if (place > next_) {
        held_bytes_ += rows.size();
    }
    held_[place] = std::move(rows);
}

void RowOrder::write_ready() {
    while (next_ < done_.size() && done_[next_]) {
        write_held(next_++);
    }
}

void RowOrder::write_held(std::size_t place) {
    // Taken out before the write: a failure leaves nothing to write twice.
    if (const std::optional<std::string> rows = std::exchange(held_[place], std::nullopt)) {
        held_bytes_ -= std::min(held_bytes_, rows->size());
        write(*rows);
    }
    if (const std::optional<SpilledRows::Piece> piece = std::exchange(spilled_[place], std::nullopt)) {
        if (failure_) {
            throw std::runtime_error(*failure_);
        }
        try {
            spilled_rows_.give_back(*piece, [this](std::string_view text) { write(text); });
        } catch (const std::exception& error) {
            // Rows that cannot be read back leave the table short of them, as a failed write does.
            if (!failure_) {
                failure_ = error.what();
            }
            throw;
        }
    }
}

void RowOrder::write(std::string_view text) {
    if (failure_) {
        throw std::runtime_error(*failure_);
    }
    if (text.empty()) {
        return;
    }
    try {
        write_(text);
    } catch (const std::exception& error) {
        failure_ = error.what();
        throw;
    }
}

}  // namespace vkf
