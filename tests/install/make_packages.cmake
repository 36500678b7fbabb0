# The Debian packages of the build into OUT, afresh, as ./demo package makes
# them: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=... -P this.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUT} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
