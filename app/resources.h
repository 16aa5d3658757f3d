#pragma once

#include <string>

namespace vkf {

// Makes the resources compiled into the program (form descriptions, icons) available to GIO's
// lookups; cheap to call again.
void register_resources();

// Where the form description of `class_name` is kept; `kind` is "ui" or "layout".
std::string form_resource_path(const std::string& class_name, const char* kind);

// Where the application icon of n x n pixels is kept.
std::string icon_resource_path(int size);

}  // namespace vkf
