# The demo: fresh sample frames in DIR, a word on what is about to happen,
# then RENUMBER run there at this terminal.
include(${CMAKE_CURRENT_LIST_DIR}/make_demo_frames.cmake)
math(EXPR last "${FIRST} + 998")
message("
demo: ${DIR} now holds the 999 sample frames ${FIRST} to ${last} under their
demo: four-digit names. renumber ${FIRST} shows the range, then waits for a key
demo: before it renames anything; press any key to start, and another key at
demo: the end, after \"koniec\".
")
# The build tool passes its commands' output on through a pipe, which the
# tool's transcript would reach after the waits' words on the terminal: the
# tool gets the terminal itself, where there is one.
execute_process(COMMAND sh -c "exec </dev/tty" RESULT_VARIABLE no_terminal
                OUTPUT_QUIET ERROR_QUIET)
if(no_terminal EQUAL 0)
  execute_process(COMMAND ${RENUMBER} ${FIRST} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status
                  INPUT_FILE /dev/tty OUTPUT_FILE /dev/tty ERROR_FILE /dev/tty)
else()
  execute_process(COMMAND ${RENUMBER} ${FIRST} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
endif()
# The transcript ends without a line end, after "koniec".
if(status EQUAL 0)
  message("\ndemo: renumber exited with status 0: the 999 frames in ${DIR} are renamed.")
else()
  message("\ndemo: renumber exited with status ${status}; its reports are above.")
endif()
