/*
 * Opens libsecret at run time and hands out a table of four of its functions, or null when the
 * library or any of them is missing.
 */
#include "lookup/secret_library.h"

#include <glib.h>

#include <dlfcn.h>

namespace vkf {

namespace {

template <typename Function>
bool look_up(void* handle, const char* name, Function*& slot) {
    slot = reinterpret_cast<Function*>(dlsym(handle, name));
    return slot != nullptr;
}

const SecretApi* open_secret_library() {
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call.
    void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        g_log("vkfriends", G_LOG_LEVEL_DEBUG, "keyring not used: libsecret could not be opened");
        return nullptr;
    }
    static SecretApi api;
    // The first missing name ends the chain, and the half-filled table is not handed out.
    if (!look_up(handle, "secret_service_search_sync", api.service_search_sync) ||
        !look_up(handle, "secret_item_get_secret", api.item_get_secret) ||
        !look_up(handle, "secret_value_get", api.value_get) ||
        !look_up(handle, "secret_value_unref", api.value_unref)) {
        g_log("vkfriends", G_LOG_LEVEL_DEBUG, "keyring not used: libsecret lacks a function we call");
        return nullptr;
    }
    return &api;
}

}  // namespace

const SecretApi* secret_library() {
    // Initialised once even when threads race; a null is kept too, so a failed load is not
    // retried.
    static const SecretApi* const api = open_secret_library();
    return api;
}

}  // namespace vkf
