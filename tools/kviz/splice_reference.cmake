# Keeps the option reference in docs/kviz.md as `kviz generate markdown` writes
# it from kviz's option table, between the two marker lines below.
#   cmake -DKVIZ=path/to/kviz -DDOC=docs/kviz.md -DMODE=update -P splice_reference.cmake   rewrites it
#   ... -DMODE=check ...                                                                   fails when it is stale
set(begin_marker "<!-- begin: kviz generate markdown -->\n")
set(end_marker "<!-- end: kviz generate markdown -->\n")
set(regenerate "cmake --build build/release --target kviz_reference")

execute_process(COMMAND "${KVIZ}" generate markdown OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kviz generate markdown failed: ${status}")
endif()
file(READ "${DOC}" text)
string(FIND "${text}" "${begin_marker}" begin)
string(FIND "${text}" "${end_marker}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${DOC} has no option reference between the lines '${begin_marker}' and '${end_marker}'")
endif()
string(LENGTH "${begin_marker}" begin_length)
math(EXPR body_start "${begin} + ${begin_length}")
math(EXPR body_length "${end} - ${body_start}")
string(SUBSTRING "${text}" 0 ${body_start} before)
string(SUBSTRING "${text}" ${body_start} ${body_length} committed)
string(SUBSTRING "${text}" ${end} -1 after)

if(MODE STREQUAL "check")
  if(NOT committed STREQUAL generated)
    message(FATAL_ERROR "The option reference in ${DOC} is not what kviz's option table says now; "
                        "regenerate it with: ${regenerate}")
  endif()
elseif(MODE STREQUAL "update")
  if(NOT committed STREQUAL generated)
    file(WRITE "${DOC}" "${before}${generated}${after}")
    message(STATUS "Rewrote the option reference in ${DOC}")
  endif()
else()
  message(FATAL_ERROR "MODE must be check or update")
endif()
