# The release date's spellings in the man pages and the changelog, for days that exercise the
# arithmetic: leap days, January and February (counted with the year before), century years.
# Run with `cmake -P`; the expected texts are what GNU date prints for each day.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/release_date.cmake)

set(cases
    "2026-12-16|December 2026|Wed, 16 Dec 2026 12:00:00 +0000"
    "2026-01-01|January 2026|Thu, 01 Jan 2026 12:00:00 +0000"
    "2024-02-29|February 2024|Thu, 29 Feb 2024 12:00:00 +0000"
    "2000-03-01|March 2000|Wed, 01 Mar 2000 12:00:00 +0000"
    "2100-02-28|February 2100|Sun, 28 Feb 2100 12:00:00 +0000"
    "2023-03-05|March 2023|Sun, 05 Mar 2023 12:00:00 +0000"
    "1999-12-31|December 1999|Fri, 31 Dec 1999 12:00:00 +0000"
    "2025-09-07|September 2025|Sun, 07 Sep 2025 12:00:00 +0000")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 date)
  list(GET fields 1 month)
  list(GET fields 2 rfc2822)
  vkf_release_date_forms(${date})
  if(NOT VKF_RELEASE_MONTH STREQUAL month OR NOT VKF_RELEASE_DATE_RFC2822 STREQUAL rfc2822)
    message("FAIL: ${date} gave \"${VKF_RELEASE_MONTH}\" and \"${VKF_RELEASE_DATE_RFC2822}\", "
            "expected \"${month}\" and \"${rfc2822}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} date(s) spelled wrong")
endif()
message("release dates: all checks passed")
