/*
 * Opens libpq at run time and fills one table of pointers to its functions, which the whole
 * process then shares. The first call does the work; later calls get the same table or the same
 * error. The functions the history cannot do without decide whether the table is given out, while
 * those of pipeline mode only set a flag in it.
 */
#include "history/postgres_library.h"

#include "base/shared_library.h"
#include "history/history_database.h"

namespace vkf {

namespace {

// The chain stops at the first name not found, and open_libpq then withholds the table.
bool look_up_required(const SharedLibrary& library, PqApi& api) {
    return library.look_up("PQconnectdb", api.connectdb) && library.look_up("PQstatus", api.status) &&
           library.look_up("PQerrorMessage", api.error_message) && library.look_up("PQfinish", api.finish) &&
           library.look_up("PQreset", api.reset) &&
           library.look_up("PQsetNoticeProcessor", api.set_notice_processor) &&
           library.look_up("PQexec", api.exec) && library.look_up("PQprepare", api.prepare) &&
           library.look_up("PQexecPrepared", api.exec_prepared) &&
           library.look_up("PQexecParams", api.exec_params) &&
           library.look_up("PQsendQueryParams", api.send_query_params) &&
           library.look_up("PQsetSingleRowMode", api.set_single_row_mode) &&
           library.look_up("PQgetResult", api.get_result) &&
           library.look_up("PQresultStatus", api.result_status) &&
           library.look_up("PQresultErrorMessage", api.result_error_message) &&
           library.look_up("PQresultErrorField", api.result_error_field) &&
           library.look_up("PQclear", api.clear) && library.look_up("PQntuples", api.ntuples) &&
           library.look_up("PQgetvalue", api.getvalue) && library.look_up("PQgetlength", api.getlength) &&
           library.look_up("PQgetisnull", api.getisnull) &&
           library.look_up("PQconninfoParse", api.conninfo_parse) &&
           library.look_up("PQconninfoFree", api.conninfo_free) && library.look_up("PQfreemem", api.freemem);
}

// True only with all five found. On false some of the pointers may still be set, so `pipelines` is
// what tells whether they can be used.
bool look_up_pipelines(const SharedLibrary& library, PqApi& api) {
    return library.look_up("PQenterPipelineMode", api.enter_pipeline_mode) &&
           library.look_up("PQexitPipelineMode", api.exit_pipeline_mode) &&
           library.look_up("PQpipelineSync", api.pipeline_sync) &&
           library.look_up("PQsendPrepare", api.send_prepare) &&
           library.look_up("PQsendQueryPrepared", api.send_query_prepared);
}

const PqApi* open_libpq() {
    // Static like the table, whose pointers lead into the loaded library: it has to stay open as
    // long as they are used.
    static const SharedLibrary library("libpq.so.5", false);
    if (!library.is_open()) {
        return nullptr;
    }
    static PqApi api;
    const bool found = look_up_required(library, api);
    api.pipelines = look_up_pipelines(library, api);
    return found ? &api : nullptr;
}

}  // namespace

const PqApi& libpq(const std::string& name) {
    // A failure is kept too: after a null each later call throws without trying the library again.
    static const PqApi* const api = open_libpq();
    if (api == nullptr) {
        throw DatabaseError(
            "The history \"" + name +
            "\" could not be used: libpq (libpq.so.5, the package libpq5) could not be opened.");
    }
    return *api;
}

}  // namespace vkf
