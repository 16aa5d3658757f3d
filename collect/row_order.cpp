#include "collect/row_order.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace vkf {

RowOrder::RowOrder(const std::vector<std::string>& ids, std::string_view header, Write writer)
    : write_(std::move(writer)), done_(ids.size(), false), held_(ids.size()) {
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
    for (; next_ < held_.size(); ++next_) {
        if (held_[next_]) {
            write(*std::exchange(held_[next_], std::nullopt));
        }
    }
}

void RowOrder::done(const std::string& id, std::optional<std::string> rows) {
    const auto found = place_.find(id);
    if (found == place_.end() || done_[found->second]) {
        return;
    }
    done_[found->second] = true;
    held_[found->second] = std::move(rows);
    write_ready();
}

void RowOrder::write_ready() {
    while (next_ < done_.size() && done_[next_]) {
        // Taken out before the write: a failure leaves nothing to write twice.
        const std::optional<std::string> rows = std::exchange(held_[next_], std::nullopt);
        ++next_;
        if (rows) {
            write(*rows);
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
