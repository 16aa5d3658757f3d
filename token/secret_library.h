#pragma once
// libsecret, opened at run time (see shared_library.h) by the first search that gets as far as the keyring:
// linked outright it brings libgcrypt along and costs every start memory for a lookup that may never happen.
// This table holds the few functions the keyring lookup calls.
#include <libsecret/secret.h>

namespace vkf {

struct SecretApi {
    GList* (*service_search_sync)(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                  SecretSearchFlags flags, GCancellable* cancellable,
                                  GError** error) = nullptr;
    SecretValue* (*item_get_secret)(SecretItem* item) = nullptr;
    const gchar* (*value_get)(SecretValue* value, gsize* length) = nullptr;
    void (*value_unref)(gpointer value) = nullptr;
};

// The library's functions, or null when it cannot be opened (then there is simply no keyring).
// Opened once and kept for the rest of the run: it registers GObject types that cannot be
// unloaded again.
const SecretApi* secret_library();

}  // namespace vkf
