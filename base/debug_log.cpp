#include "base/debug_log.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vkf {

namespace {

std::FILE* log_file = nullptr;  // the open DebugLog's file, null when there is none

const char* level_name(GLogLevelFlags level) {
    switch (level & G_LOG_LEVEL_MASK) {
        case G_LOG_LEVEL_ERROR:
            return "ERROR";
        case G_LOG_LEVEL_CRITICAL:
            return "CRITICAL";
        case G_LOG_LEVEL_WARNING:
            return "WARNING";
        case G_LOG_LEVEL_MESSAGE:
            return "Message";
        case G_LOG_LEVEL_INFO:
            return "INFO";
        default:
            return "DEBUG";
    }
}

void write_line(const char* domain, GLogLevelFlags level, const char* message) {
    (void)std::fprintf(log_file, "%s-%s: %s\n", domain != nullptr ? domain : "**", level_name(level),
                       message != nullptr ? message : "");
    (void)std::fflush(log_file);  // a crash right after must not lose the line
}

// Messages logged the classic way (the toolkit's) arrive here; GLib's own default would drop
// debug messages unless G_MESSAGES_DEBUG says otherwise.
void on_log_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer /*unused*/) {
    if (log_file != nullptr) {
        write_line(domain, level, message);
    }
}

// Structured messages come here.
GLogWriterOutput on_structured_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer /*unused*/) {
    if (log_file == nullptr) {
        return g_log_writer_default(level, fields, count, nullptr);
    }
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0) {
            domain = static_cast<const char*>(fields[i].value);
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
            message = static_cast<const char*>(fields[i].value);
        }
    }
    write_line(domain, level, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

DebugLog::DebugLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (!file_) {
        throw std::runtime_error("Unable to create file \"" + path + "\": " + std::strerror(errno));
    }
    log_file = file_.get();
    g_log_set_default_handler(on_log_message, nullptr);
    g_log_set_writer_func(on_structured_message, nullptr, nullptr);
}

DebugLog::~DebugLog() {
    g_log_set_default_handler(g_log_default_handler, nullptr);
    log_file = nullptr;
}

}  // namespace vkf
