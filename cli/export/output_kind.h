#pragma once
// Where -o sends the lists, as the options, the program and the checks of usage read it alike.
#include "cli/export/options.h"

namespace vkf {

enum class OutputKind {
    standard_output,           // one id, no -o or -o -
    file,                      // one id, -o FILE
    folder,                    // <ID>.txt (.csv, .jsonl) in -o FOLDER
    table_to_standard_output,  // csv or jsonl, several ids or -i, -o -: one table with a member column
    table_file,                // the same into -o FILE.csv (FILE.jsonl), put in place at the end
};

// Whether the run is for several members: ids read from -i, or more than one member on the command
// line once ids that name the same member ("1", "01") are taken as one.
bool several_members(const Options& options);

// What -o names: "-" is standard output; a path ending in "/" or an existing folder is a folder
// even for one id; with several ids, -i or --depth=2, a path ending in the format's own extension (csv and
// jsonl only) is one table for all, any other a folder. Without -o, standard output.
OutputKind output_kind(const Options& options);

// One table for all members, with a member_id column first.
bool is_table(OutputKind kind);

}  // namespace vkf
