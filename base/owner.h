#pragma once
// Owners for the C handles we get back from library calls: one deleter template, so every handle
// is released the way its library asks, on every path.
//   using AddressList = Owner<addrinfo, &freeaddrinfo>;
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vkf {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

template <typename T, auto Free>
using Owner = std::unique_ptr<T, Deleter<Free>>;

// A list whose cells and objects are both ours.
inline void free_object_list(GList* list) noexcept {
    g_list_free_full(list, g_object_unref);
}

using GCharPtr = Owner<gchar, &g_free>;
using GStrvPtr = Owner<gchar*, &g_strfreev>;
using GErrorPtr = Owner<GError, &g_error_free>;
using GBytesPtr = Owner<GBytes, &g_bytes_unref>;
using GKeyFilePtr = Owner<GKeyFile, &g_key_file_free>;
using GHashTablePtr = Owner<GHashTable, &g_hash_table_unref>;
// Owns the list cells only, not what they point to.
using GListPtr = Owner<GList, &g_list_free>;
// Owns the list cells and one reference to each object in them.
using GObjectListPtr = Owner<GList, &free_object_list>;
// Drops one GObject reference when the owner goes away.
template <typename T>
using GObjectPtr = Owner<T, &g_object_unref>;

}  // namespace vkf
