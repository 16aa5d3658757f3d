// vkfriends-export: the friend lists of many members, without a window. The same search, token
// sources, messages and file format as the window, one connection for the whole run.
#include "base/debug_log.h"
#include "cli/export/history_recording.h"
#include "cli/export/id_input.h"
#include "cli/export/list_destination.h"
#include "cli/export/memory_reuse.h"
#include "cli/export/options.h"
#include "cli/export/output_kind.h"
#include "cli/export/stop_signals.h"
#include "cli/export/table_output.h"
#include "cli/member_id.h"
#include "cli/program_main.h"
#include "collect/friend_list_export.h"
#include "export/list_format.h"
#include "http/http_client.h"
#include "token/access_token.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {

constexpr int exit_saved = 0;
constexpr const char* program = "vkfriends-export";

// Each member once, however many leading zeros its id was written with.
std::vector<std::string> member_ids(const vkf::Options& options) {
    std::vector<std::string> ids = options.input ? vkf::read_id_list(*options.input) : options.ids;
    for (std::string& id : ids) {
        id = vkf::canonical_member_id(id);
    }
    return vkf::without_repeats(ids);
}

// One file, standard output, or a folder of <ID>.txt (.csv, .jsonl) put in place in groups, as
// output_kind reads -o.
vkf::GroupedFolder destination(const vkf::Options& options, vkf::OutputKind kind) {
    switch (kind) {
        case vkf::OutputKind::file:
            return {vkf::save_to_file(*options.output), nullptr, nullptr};
        case vkf::OutputKind::folder:
            return vkf::save_to_folder_in_groups(*options.output, vkf::list_file_extension(options.format));
        default:
            return {vkf::save_to_standard_output(), nullptr, nullptr};
    }
}

// With --skip-existing, whether a member's list is already where it would go.
vkf::ListSaved saved_before(const vkf::Options& options, vkf::OutputKind kind) {
    if (!options.skip_existing) {
        return nullptr;
    }
    if (kind == vkf::OutputKind::file) {
        return vkf::file_exists(*options.output);
    }
    if (kind == vkf::OutputKind::folder) {
        return vkf::list_in_folder(*options.output, vkf::list_file_extension(options.format));
    }
    return nullptr;
}

vkf::Progress::Style progress_style(const vkf::Options& options) {
    if (options.quiet) {
        return vkf::Progress::Style::quiet;
    }
    return isatty(STDERR_FILENO) != 0 ? vkf::Progress::Style::in_place : vkf::Progress::Style::lines;
}

// On a terminal, the first Ctrl-C says at once what it does; elsewhere (a log, a pipe) it stays quiet.
vkf::StopNotice stop_notice(const vkf::Options& options) {
    if (isatty(STDERR_FILENO) == 0) {
        return vkf::StopNotice::none;
    }
    return options.quiet ? vkf::StopNotice::line : vkf::StopNotice::after_progress_line;
}

int run(int argc, char** argv) {
    const vkf::Options options = vkf::parse_options(argc, argv);
    if (options.help) {
        (void)std::fputs(vkf::help_text, stdout);
        return exit_saved;
    }
    if (options.version) {
        (void)std::printf("%s %s\n", program, VKF_VERSION);
        return exit_saved;
    }
    const std::vector<std::string> ids = member_ids(options);
    std::unique_ptr<vkf::DebugLog> debug_log;
    if (options.debug_log) {
        debug_log = std::make_unique<vkf::DebugLog>(*options.debug_log);
    }
    vkf::Progress progress(stderr, progress_style(options));
    if (ids.empty()) {
        progress.finished(vkf::ExportTally{});
        return exit_saved;
    }
    // Checked before anything is sent: a file that is not a history stops the run here.
    const vkf::RecordList record = vkf::history_recording(options);
    // Read once: every member of the run is asked with the same token.
    const std::string access_token = vkf::read_access_token();
    const vkf::OutputKind kind = vkf::output_kind(options);
    std::unique_ptr<vkf::TableOutput> table;
    vkf::GroupedFolder lists;
    if (vkf::is_table(kind)) {
        table = std::make_unique<vkf::TableOutput>(kind, options.output.value_or(""), options.format, ids);
        lists.save = [&table](const std::string& id, std::string rows) { table->add(id, std::move(rows)); };
    } else {
        lists = destination(options, kind);
    }

    vkf::keep_freed_memory_for_reuse();
    vkf::HttpClient client{vkf::HttpClientOptions{}};
    const vkf::StopSignals stop_signals(stop_notice(options));
    const vkf::ExportServices services{
        [&client](const std::string& url, std::string_view secret) { return client.get(url, secret); },
        lists.save,
        [] { return vkf::RequestPacer::Clock::now(); },
        [](vkf::RequestPacer::Clock::duration wait) { return vkf::pause_unless_stopped(wait); },
        [] { return vkf::StopSignals::received(); },
        saved_before(options, kind),
        record,
        table ? [&table](const std::string& id) { table->drop(id); }
              : std::function<void(const std::string&)>{},
        &progress,
        lists.put_in_place,
        table ? [&table](std::size_t saved) { table->finish(saved); } : std::function<void(std::size_t)>{},
        lists.seal_group,
        [&client](const std::string& url, vkf::ExportServices::StillWanted still_wanted) {
            client.send_ahead(url, std::move(still_wanted));
        },
    };
    const vkf::ExportSettings settings{options.rate, options.batch, options.format, table != nullptr,
                                       options.depth};
    const vkf::ExportTally tally = vkf::export_friend_lists(ids, access_token, settings, services);
    if (tally.stop_signal != 0) {
        return 128 + tally.stop_signal;
    }
    return tally.failed == 0 ? exit_saved : vkf::exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    // Errors that escape the run come before anything was sent: no token, no folder for the lists,
    // no debug log file, no history.
    return vkf::run_program(program, argc, argv, run);
}
