#include "token/secret_library.h"

#include "base/shared_library.h"

#include <glib.h>

namespace vkf {

namespace {

const SecretApi* open_secret_library() {
    // Kept loaded for the rest of the run: it registers GObject types that cannot be unloaded.
    static const SharedLibrary library("libsecret-1.so.0", true);
    if (!library.is_open()) {
        g_debug("keyring not used: libsecret could not be opened");
        return nullptr;
    }
    static SecretApi api;
    if (!library.look_up("secret_service_search_sync", api.service_search_sync) ||
        !library.look_up("secret_item_get_secret", api.item_get_secret) ||
        !library.look_up("secret_value_get", api.value_get) ||
        !library.look_up("secret_value_unref", api.value_unref)) {
        g_debug("keyring not used: libsecret lacks a function we call");
        return nullptr;
    }
    return &api;
}

}  // namespace

const SecretApi* secret_library() {
    static const SecretApi* const api = open_secret_library();
    return api;
}

}  // namespace vkf
