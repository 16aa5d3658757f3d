#pragma once
// What the report's two reading files share: the period in seconds and the statements bound to it.
#include "history/history_database.h"
#include "history/history_report.h"
#include "history/history_selection.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vkf {

struct ReportPeriod {
    std::int64_t since = 0;
    std::int64_t until = 0;
};

// `sql` with ?1 the period's end, ?2 the members given as a JSON array (NULL for every member) and,
// where given, ?3 the period's start.
Statement report_statement(Database& db, std::string_view sql, const std::vector<std::int64_t>& members,
                           std::int64_t until, std::optional<std::int64_t> since = std::nullopt);

// The network at the end of the period, the people on the lists then and the shared audience.
void read_network(Database& db, const ReportQuery& query, const ReportPeriod& period, HistoryReport& report);

// Gives the members, the people drawn and the people shared their names.
void name_people(Database& db, HistoryReport& report);

}  // namespace vkf
