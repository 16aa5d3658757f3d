/*
 * Puts the count into one fixed wording: 5 gives "Найдено 5 друзей".
 */
#include "app/count_caption.h"

namespace vkf {

std::string count_caption(std::int32_t count) {
    return "Найдено " + std::to_string(count) + " друзей";
}

}  // namespace vkf
