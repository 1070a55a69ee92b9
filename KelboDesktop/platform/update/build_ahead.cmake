# The update the local service's default world offers a development build:
# the same sources built one build number ahead in a build folder of their
# own, installed self-contained, packed and signed with the development
# key, published as the world's feed and archive. Run by the opt-in target
# update_build_ahead.
#
# -DSOURCE_DIR -DBUILD_DIR -DPREFIX -DGENERATOR -DORIGIN -DCA -DKEYS
# -DPUBLISH (the publisher's tool) -DWORLD (the world folder), and the
# building tree's -DC_COMPILER -DCXX_COMPILER -DBUILD_TYPE -DC_FLAGS
# -DCXX_FLAGS -DSANITIZE -DFUZZ -DTEST_FLAGS -DUNITY -DUNITY_BATCH, so that
# the compiler cache serves its objects
file(READ "${SOURCE_DIR}/KelboDesktop/Resources/AppConfiguration.json" configuration)
string(JSON build GET "${configuration}" buildNumber)
string(JSON version GET "${configuration}" version)
math(EXPR ahead "${build} + 1")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    -DKELBO_SANITIZE=${SANITIZE} -DKELBO_FUZZ=${FUZZ} "-DKELBO_TEST_FLAGS=${TEST_FLAGS}"
    -DCMAKE_UNITY_BUILD=${UNITY} -DCMAKE_UNITY_BUILD_BATCH_SIZE=${UNITY_BATCH}
    -DKELBO_DEVELOPMENT_ORIGIN=${ORIGIN} -DKELBO_DEVELOPMENT_CA=${CA} -DKELBO_UPDATE_KEYS=${KEYS}
    -DKELBO_BENCH=OFF)
run(${CMAKE_COMMAND} -E env KELBO_BUILD_NUMBER_AHEAD=${ahead}
    ${CMAKE_COMMAND} --build ${BUILD_DIR} --target KelboDesktop kelbo-desktop-callback kelbo-update-installer)
file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
run(${PUBLISH} stamp-info ${PREFIX}/share/kelbo/Info.plist ${ORIGIN}/updates/feed
    ${KEYS}/update-ed25519.pub ${ahead})
run(${PUBLISH} manifest ${PREFIX})
file(MAKE_DIRECTORY ${WORLD}/updates)
set(archive kelbo-${ahead}.tar.xz)
run(${PUBLISH} pack ${PREFIX} ${WORLD}/updates/${archive} ${KEYS}/update-ed25519.key
    ${ORIGIN}/updates/${archive} ${ahead} "${version} (${ahead})")
string(STRIP "${output}" item)
file(WRITE ${BUILD_DIR}/feed.json "{\"items\":[${item}]}")
run(${PUBLISH} feed ${KEYS}/update-ed25519.key ${BUILD_DIR}/feed.json ${WORLD}/updates/feed)
message(STATUS "The world offers build ${ahead}: ${WORLD}/updates/feed")
