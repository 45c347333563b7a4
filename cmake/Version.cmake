# The build's name for its version, TOVRAST_VERSION: the release's number
# (PROJECT_VERSION) for the release's own commit, and for a commit after it
# the name git describe gives, 1.1.0-56-gabcdef0: 56 commits after the
# release, at the commit abcdef0. The release's commit is its tag,
# v<version>, or else the last commit that set the version in
# CMakeLists.txt. Outside git, the name scripts/release put in the source
# archive's VERSION file, or else the release's number.
set(TOVRAST_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE git_dirs RESULT_VARIABLE git_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" git_dirs "${git_dirs}")
endif()
if(GIT_FOUND AND git_status EQUAL 0 AND git_dirs MATCHES "^([^;]*);(.*)$" AND CMAKE_MATCH_1 STREQUAL PROJECT_SOURCE_DIR)
  set(git_dir ${CMAKE_MATCH_2})
  set(git ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR})
  execute_process(COMMAND ${git} rev-parse -q --verify "refs/tags/v${PROJECT_VERSION}^{commit}"
                  OUTPUT_VARIABLE release RESULT_VARIABLE tagged ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT tagged EQUAL 0)
    execute_process(COMMAND ${git} log -1 --format=%H "-G^project\\(tovrast VERSION" -- CMakeLists.txt
                    OUTPUT_VARIABLE release ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(release)
    execute_process(COMMAND ${git} rev-list --count ${release}..HEAD OUTPUT_VARIABLE after ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${git} rev-parse --short=7 HEAD OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(after GREATER 0 AND commit)
      set(TOVRAST_VERSION ${PROJECT_VERSION}-${after}-g${commit})
    endif()
  endif()
  # Configured again when HEAD moves: a commit, a checkout, a tag.
  foreach(file IN ITEMS HEAD logs/HEAD packed-refs)
    if(EXISTS ${git_dir}/${file})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${file})
    endif()
  endforeach()
elseif(EXISTS ${PROJECT_SOURCE_DIR}/VERSION)
  file(STRINGS ${PROJECT_SOURCE_DIR}/VERSION TOVRAST_VERSION LIMIT_COUNT 1)
endif()
message(STATUS "tovrast ${TOVRAST_VERSION}")
