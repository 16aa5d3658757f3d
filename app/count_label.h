#pragma once
// The result label's wording of the count a search found; the readers hand over the bare number.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace vkf {

// "Найдено <count> друзей", the count as the reply reports it (0 and negative ones too).
std::string count_caption(std::int32_t count);

// Shows the caption for `count` in the window's result label.
void show_count(GtkLabel* label, std::int32_t count);

}  // namespace vkf
