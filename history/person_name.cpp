/*
 * Splits a name into views of the caller's text, which must outlive them.
 */
#include "history/person_name.h"

namespace vkf {

PersonName split_full_name(std::string_view full_name) {
    const auto blank = full_name.find(' ');
    if (blank == std::string_view::npos) {
        return {full_name, {}};
    }
    // Only the first blank splits: "Ana de Souza" gives "Ana" and "de Souza".
    return {full_name.substr(0, blank), full_name.substr(blank + 1)};
}

}  // namespace vkf
