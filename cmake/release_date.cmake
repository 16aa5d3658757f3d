# The release date (YYYY-MM-DD) in the two other spellings the release's documents use: the man
# pages' "December 2026" and the Debian changelog's "Wed, 16 Dec 2026 12:00:00 +0000". Worked out
# here rather than by `date`, so that every machine makes the same files.
function(vkf_release_date_forms date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "The release date \"${date}\" is not of the form YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "The release date \"${date}\" names no day of the year")
  endif()

  set(month_names January February March April May June July August September October November December)
  math(EXPR month_index "${month} - 1")
  list(GET month_names ${month_index} month_name)
  string(SUBSTRING "${month_name}" 0 3 month_abbreviation)

  # Sakamoto's method: 0 is Sunday.
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET month_offsets ${month_index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekday_names ${weekday} weekday_name)

  string(LENGTH "${day}" day_digits)
  if(day_digits EQUAL 1)
    set(day "0${day}")
  endif()
  set(VKF_RELEASE_MONTH "${month_name} ${year}" PARENT_SCOPE)
  set(VKF_RELEASE_DATE_RFC2822 "${weekday_name}, ${day} ${month_abbreviation} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()
