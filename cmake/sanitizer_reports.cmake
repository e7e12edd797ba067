# The sanitized build's report folder: `cmake -DREPORTS=dir -DACTION=clear -P`
# empties it before the end-to-end tests; ACTION=check prints every report
# the programs they started left there and fails when there is one.
if(ACTION STREQUAL "clear")
  file(REMOVE_RECURSE ${REPORTS})
  file(MAKE_DIRECTORY ${REPORTS})
elseif(ACTION STREQUAL "check")
  file(GLOB reports ${REPORTS}/*)
  foreach(report ${reports})
    file(READ ${report} text)
    message("== ${report}\n${text}")
  endforeach()
  if(reports)
    message(FATAL_ERROR "the sanitizers reported faults (above)")
  endif()
else()
  message(FATAL_ERROR "ACTION must be clear or check")
endif()
