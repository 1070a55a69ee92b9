cmake_minimum_required(VERSION 3.25)
# Runs PROGRAM where its input or its library cannot be used, and fails
# unless it exits with the expected status and one line that says why. The
# volume cases run on a small tmpfs in a mount namespace of their own
# (skipped where `unshare -rm` is not allowed).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/folder)
file(WRITE ${SCRATCH}/file "a file")

function(expect status reason)
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null OUTPUT_VARIABLE output
                  ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result STREQUAL "${status}" OR NOT error MATCHES "^kelbo-call: [^\n]*${reason}\n$")
    message(FATAL_ERROR "${ARGN}:\n  exited ${result}, said: ${error}\n"
                        "  expected ${status} and one line ending in: ${reason}")
  endif()
endfunction()

expect(2 "cannot read ${SCRATCH}/folder: Is a directory" ${PROGRAM} desktop ${SCRATCH}/folder)
expect(2 "cannot read ${SCRATCH}/missing: No such file or directory"
       ${PROGRAM} foundation ${SCRATCH}/missing)
expect(1 "cannot open the library at ${SCRATCH}/file: it is not a folder"
       ${PROGRAM} library ${SCRATCH}/file)

execute_process(COMMAND unshare -rm true RESULT_VARIABLE namespace OUTPUT_QUIET ERROR_QUIET)
if(namespace EQUAL 0)
  set(volume ${SCRATCH}/volume)
  file(MAKE_DIRECTORY ${volume})
  set(mount "mount -t tmpfs -o size=64k tmpfs ${volume}")
  set(run "exec ${PROGRAM} library ${volume}/library")
  expect(1 "library at ${volume}/library: its volume is read-only"
         unshare -rm sh -c "${mount} && mount -o remount,ro ${volume} && ${run}")
  expect(1 "its volume is full"
         unshare -rm sh -c "${mount} && (cat /dev/zero > ${volume}/fill 2>/dev/null || ${run})")
  expect(1 "its volume has [0-9]+ bytes free, under the library's floor of 1073741824"
         unshare -rm sh -c "${mount} && ${run}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
