/*
 * Supplies a way to stop a streamed parse, an error code plus false, and the shared nesting limit.
 */
#include "lookup/reply_stream_handler.h"

#include "lookup/json_reader.h"

namespace vkf {

bool give_up(boost::json::error_code& ec) {
    ec = boost::json::error::exception;
    return false;
}

boost::json::parse_options stream_parse_options() {
    boost::json::parse_options options;
    options.max_depth = max_json_nesting;
    return options;
}

}  // namespace vkf
