// vkfriends-history report: the history's report drawn (graph/network_layout) and written as a page
// (report/).
#include "graph/network_layout.h"
#include "report/report_page.h"

#include "cli/history/history_graph_commands.h"
#include "history/history_report.h"

namespace vkf {

// Queries, lays out and only then writes, so an exception from the first two steps leaves before
// write_to_output is called.
void write_history_report(HistoryReader& history, const HistoryOptions& options,
                          const std::function<void(std::string_view)>& out) {
    ReportQuery query;
    query.members = options.members;
    query.since = options.since;
    query.until = options.until;
    query.least = options.least;
    const HistoryReport report = history.report(query);
    const ReportNetwork& network = report.network;
    NetworkDrawing drawing;
    // Layout and groups get the same people count and friendships, so both describe the same
    // network.
    drawing.points = network_layout(network.people.size(), network.friendships);
    drawing.groups = network_groups(network.people.size(), network.friendships);
    // The lambda borrows report and drawing, which live until this function returns.
    write_to_output(options, out, [&](const GraphSink& sink) { write_report_page(report, drawing, sink); });
}

}  // namespace vkf
