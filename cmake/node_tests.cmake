# mirvane_node_tests(<prefix> <folder> [WORKING_DIRECTORY <dir>] [EXCLUDE <name>...]
#                    [TIMEOUT <s>] [ENVIRONMENT <NAME=value>...])
# registers each <folder>/<name>.test.mjs but the excluded as the CTest test <prefix>.<name>, run
# by node's test runner in <dir> (the folder itself by default).
function(mirvane_node_tests prefix folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORKING_DIRECTORY;TIMEOUT" "EXCLUDE;ENVIRONMENT")
  find_program(MIRVANE_NODE node REQUIRED)
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${folder})
  endif()
  file(GLOB test_files CONFIGURE_DEPENDS ${folder}/*.test.mjs)
  foreach(test_file ${test_files})
    get_filename_component(test_name ${test_file} NAME_WE)
    if(test_name IN_LIST arg_EXCLUDE)
      continue()
    endif()
    add_test(NAME ${prefix}.${test_name} COMMAND ${MIRVANE_NODE} --test ${test_file}
             WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    set_tests_properties(${prefix}.${test_name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    if(arg_TIMEOUT)
      set_tests_properties(${prefix}.${test_name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endforeach()
endfunction()
