#pragma once
// Ids as one text between brackets, the way a statement takes many as one parameter: a JSON
// array's ("[1,2]") or an engine's own array's.
#include <cstdint>
#include <span>
#include <string>

namespace vkf {

inline std::string id_list(std::span<const std::int64_t> ids, char open, char close) {
    std::string text(1, open);
    for (const std::int64_t id : ids) {
        if (text.size() > 1) {
            text += ',';
        }
        text += std::to_string(id);
    }
    return text + close;
}

}  // namespace vkf
