#include "token/keyring_token.h"

#include "base/owner.h"
#include "base/text.h"
#include "token/secret_library.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vkf {
namespace {

void unref_secret_value(SecretValue* value) noexcept {
    secret_library()->value_unref(value);
}
using SecretValuePtr = Owner<SecretValue, &unref_secret_value>;

// Matches on the attribute alone, so items stored by secret-tool (which names its own
// schema) are found too.
const SecretSchema& token_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vkfriends.AccessToken";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = SecretSchemaAttribute{"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Without an address or the per-user socket, GLib would try to autolaunch a bus through X11,
// starting daemons the user never asked for; with neither there is no keyring to ask.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        return true;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime_dir != nullptr && runtime_dir[0] == '/' &&
           std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ignored);
}

}  // namespace

std::optional<std::string> token_from_keyring() {
    if (!session_bus_known()) {
        return std::nullopt;
    }
    const SecretApi* secret = secret_library();
    if (secret == nullptr) {
        return std::nullopt;
    }
    // The attribute table the schema describes: string keys and values, not owned by the table.
    static gchar attribute[] = "application";
    static gchar application[] = "vkfriends";
    const GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), attribute, application);

    // No SECRET_SEARCH_UNLOCK: a locked item is skipped rather than prompting for a password.
    GError* raw_error = nullptr;
    const GObjectListPtr items(secret->service_search_sync(
        nullptr, &token_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (error) {
        g_debug("keyring not used: %s", error->message);
        return std::nullopt;
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        const SecretValuePtr value(secret->item_get_secret(static_cast<SecretItem*>(node->data)));
        if (!value) {
            continue;  // locked
        }
        gsize length = 0;
        const gchar* bytes = secret->value_get(value.get(), &length);
        std::string token = trimmed(std::string_view(bytes, length));
        if (!token.empty()) {
            return token;
        }
    }
    return std::nullopt;
}

}  // namespace vkf
