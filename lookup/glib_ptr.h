#pragma once
// Owners for the GLib values we get back from C calls, each released the way GLib asks.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vkf {

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GHashTableDeleter {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;

struct GListDeleter {
    void operator()(GList* list) const noexcept { g_list_free(list); }
};
// Owns the list cells only, not what they point to.
using GListPtr = std::unique_ptr<GList, GListDeleter>;

struct GObjectListDeleter {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
// Owns the list cells and one reference to each object in them.
using GObjectListPtr = std::unique_ptr<GList, GObjectListDeleter>;

}  // namespace vkf
