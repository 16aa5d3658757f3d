#include "export/list_format.h"

#include "export/friend_list_text.h"
#include "export/friend_table.h"

namespace vkf {

std::string list_text(ListFormat format, const TUsers& users) {
    switch (format) {
        case ListFormat::csv:
            return friend_list_csv(users);
        case ListFormat::jsonl:
            return friend_list_jsonl(users);
        case ListFormat::lines:
            break;
    }
    return friend_list_text(users);
}

std::string_view list_file_extension(ListFormat format) {
    switch (format) {
        case ListFormat::csv:
            return ".csv";
        case ListFormat::jsonl:
            return ".jsonl";
        case ListFormat::lines:
            break;
    }
    return ".txt";
}

}  // namespace vkf
