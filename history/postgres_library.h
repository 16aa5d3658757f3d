#pragma once
// libpq's functions the history calls, looked up once in libpq.so.5, opened at run time so that a
// user of the SQLite history needs nothing more installed. Only the PostgreSQL engine's files
// include this (and through it libpq's header).
#include <string>

#include <libpq-fe.h>

namespace vkf {

struct PqApi {
    decltype(&PQconnectdb) connectdb = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQerrorMessage) error_message = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQreset) reset = nullptr;
    decltype(&PQsetNoticeProcessor) set_notice_processor = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQprepare) prepare = nullptr;
    decltype(&PQexecPrepared) exec_prepared = nullptr;
    decltype(&PQexecParams) exec_params = nullptr;
    decltype(&PQsendQueryParams) send_query_params = nullptr;
    decltype(&PQsetSingleRowMode) set_single_row_mode = nullptr;
    decltype(&PQgetResult) get_result = nullptr;
    decltype(&PQresultStatus) result_status = nullptr;
    decltype(&PQresultErrorMessage) result_error_message = nullptr;
    decltype(&PQresultErrorField) result_error_field = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQgetlength) getlength = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQconninfoParse) conninfo_parse = nullptr;
    decltype(&PQconninfoFree) conninfo_free = nullptr;
    decltype(&PQfreemem) freemem = nullptr;
    // Pipeline mode (libpq 14 on); without it every statement waits for its answer.
    decltype(&PQenterPipelineMode) enter_pipeline_mode = nullptr;
    decltype(&PQexitPipelineMode) exit_pipeline_mode = nullptr;
    decltype(&PQpipelineSync) pipeline_sync = nullptr;
    decltype(&PQsendPrepare) send_prepare = nullptr;
    decltype(&PQsendQueryPrepared) send_query_prepared = nullptr;
    bool pipelines = false;
};

// The table, looked up at the first call. Throws, naming the history `name`, when libpq cannot be
// opened or lacks a function the history needs.
const PqApi& libpq(const std::string& name);

}  // namespace vkf
