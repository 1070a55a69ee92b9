cmake_minimum_required(VERSION 3.25)
# Runs `PROGRAM library ROOT` with a request on standard input, a few times
# on the same new library root, and fails unless the replies are the expected
# bytes. Each run opens the library anew, and an open settles the stages that
# an earlier process left behind.
file(REMOVE_RECURSE ${ROOT})
function(expect_reply request expected)
  file(WRITE ${ROOT}.request "${request}")
  execute_process(COMMAND ${PROGRAM} library ${ROOT} INPUT_FILE ${ROOT}.request
                  OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} library ${ROOT} exited with ${status} for ${request}")
  endif()
  if(NOT output STREQUAL "${expected}\n")
    message(FATAL_ERROR "${request}:\n  got      ${output}\n  expected ${expected}")
  endif()
endfunction()
set(stage aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)
expect_reply("{\"operation\":\"reserve\",\"id\":\"${stage}\",\"bytes\":5}"
             "{\"value\":{\"path\":\"${ROOT}/library/staging/${stage}\"}}")
expect_reply("{\"operation\":\"stats\"}"
             "{\"value\":{\"budgetBytes\":17179869184,\"leasedObjects\":0,\"objects\":0,\"pinnedBytes\":0,\"usedBytes\":0}}")
expect_reply("{\"operation\":" "{\"error\":\"EOF while parsing a value at line 1 column 13\"}")
file(REMOVE_RECURSE ${ROOT} ${ROOT}.request)
