# Run by CTest once it has listed the cases (tests/CMakeLists.txt): the labels
# that cases give themselves (tests/labels.h), added to their stage's label.
# label_cases BINARY PREFIX LABEL LIST: for the cases of BINARY listed as
# PREFIX... in the variable LIST.
function(label_cases binary prefix label list)
  execute_process(COMMAND ${binary} --labels OUTPUT_VARIABLE lines ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${binary} --labels: ${error}")
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) (.+)$")
      string(REPLACE " " ";" labels "${label} ${CMAKE_MATCH_2}")
      list(FIND ${list} "${prefix}${CMAKE_MATCH_1}" listed)
      if(listed GREATER -1)
        set_tests_properties("${prefix}${CMAKE_MATCH_1}" PROPERTIES LABELS "${labels}")
      endif()
    endif()
  endforeach()
endfunction()
