# velmo_add_window_test: one Node test file driven through WebKitWebDriver inside its own Xvfb
# server. Every window test shares the tools it needs, the screen, one window at a time
# (RESOURCE_LOCK velmo_window) and the WebKitGTK settings that keep it quiet under Xvfb.
#
#   velmo_add_window_test(<name>
#     SCRIPT <file.test.mjs>      the Node test file
#     TIMEOUT <seconds>
#     LABEL <text>                names the test in the warning when a tool is missing
#     [PROGRAMS <var>...]         further find_program variables it needs, e.g. VELMO_XDOTOOL
#     [LAUNCHER <command>...]     runs the whole test under it (a private session bus, a keyring)
#     [WORKING_DIRECTORY <dir>]   where it runs and keeps its artifacts (default: the caller's
#                                 build folder)
#     [ENVIRONMENT <NAME=value>...])
#
# Plain build only: under the sanitizers the window tests mostly measure WebKit's start-up and
# outlast their waits on a small machine, while the native code they reach is covered by the C++
# unit and command tests, which the sanitized build runs. The caller decides the rest (test
# hooks, targets) before calling; a missing tool only skips the test with a warning.
find_program(VELMO_NODE node)
find_program(VELMO_XVFB_RUN xvfb-run)
find_program(VELMO_WEBDRIVER WebKitWebDriver)

function(velmo_add_window_test name)
  if(VELMO_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SCRIPT;TIMEOUT;LABEL;WORKING_DIRECTORY"
                        "PROGRAMS;LAUNCHER;ENVIRONMENT")
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(program IN ITEMS VELMO_NODE VELMO_XVFB_RUN VELMO_WEBDRIVER ${ARG_PROGRAMS})
    if(NOT ${program})
      message(WARNING "${ARG_LABEL} skipped: ${program} was not found "
                      "(node, xvfb-run and WebKitWebDriver come from tools/setup.sh)")
      return()
    endif()
  endforeach()
  add_test(NAME ${name}
    COMMAND ${ARG_LAUNCHER} ${VELMO_XVFB_RUN} -a -s "-screen 0 2560x1440x24"
            ${VELMO_NODE} --test --test-reporter=spec ${ARG_SCRIPT}
    WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  set(environment ${ARG_ENVIRONMENT} NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1)
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    RESOURCE_LOCK velmo_window
    ENVIRONMENT "${environment}")
endfunction()
