#pragma once
// What the exporter accepts as a member id. An id goes into the request as typed and also names
// the output file <ID>.txt, so only plain decimal numbers are let through.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vkf {

// The service's ids fit in 64 bits (19 digits); anything much longer is not an id, and the cap
// keeps file names short.
inline constexpr std::size_t max_id_digits = 20;

// Why `text` is not a member id (decimal digits, with "-" in front for a negative one, at most
// max_id_digits of them), as a sentence that quotes it; nothing when it is one.
std::optional<std::string> member_id_problem(std::string_view text);

// The id as the service and the file name have it: leading zeros dropped ("007" is "7", "-007" is
// "-7", "000" and "-0" are "0"). `id` must be one that member_id_problem lets through.
std::string canonical_member_id(std::string_view id);

// `ids` in the order they first appear, each once: a member named twice is searched once.
std::vector<std::string> without_repeats(const std::vector<std::string>& ids);

}  // namespace vkf
