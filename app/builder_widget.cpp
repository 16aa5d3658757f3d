/*
 * Looks up an object in a GtkBuilder by id and throws, naming the id, when it is absent or of
 * another type.
 */
#include "app/builder_widget.h"

#include <stdexcept>
#include <string>

namespace vkf {

GObject* builder_object(GtkBuilder* builder, const char* id, GType type) {
    GObject* object = gtk_builder_get_object(builder, id);
    if (object == nullptr) {
        throw std::runtime_error(std::string("The form description has no object \"") + id + "\"");
    }
    // Derived types pass too, so GTK_TYPE_WIDGET accepts any widget.
    if (!G_TYPE_CHECK_INSTANCE_TYPE(object, type)) {
        throw std::runtime_error(std::string("The object \"") + id + "\" of the form description is a " +
                                 G_OBJECT_TYPE_NAME(object) + ", not a " + g_type_name(type));
    }
    return object;
}

}  // namespace vkf
