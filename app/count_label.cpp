/*
 * Words a count and shows it in a label.
 */
#include "app/count_label.h"

namespace vkf {

std::string count_caption(std::int32_t count) {
    return "Найдено " + std::to_string(count) + " друзей";
}

void show_count(GtkLabel* label, std::int32_t count) {
    // GTK copies the text, so the temporary suffices.
    gtk_label_set_text(label, count_caption(count).c_str());
}

}  // namespace vkf
