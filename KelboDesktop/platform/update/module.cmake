# The update framework: the signed feed, archive signatures, safe
# unpacking, the self-contained install, the updater that drives them over
# HTTPS, and a scriptable stand-in for the updater. The installer program it
# starts is platform/update-installer.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
find_package(OpenSSL 3 REQUIRED)
find_package(LibArchive REQUIRED)

kelbo_app_folder(platform/update
  DEPS kelbo_platform_resources kelbo_platform_json kelbo_platform_async kelbo_platform_settings
       kelbo_platform_network OpenSSL::Crypto LibArchive::LibArchive Qt6::Network)

# The updater's tests talk to the local service over HTTPS.
target_link_libraries(platform_update_tests PRIVATE kelbo_local_service)
target_compile_definitions(platform_update_tests PRIVATE
  KELBO_LOCAL_SERVICE_WORLD="${CMAKE_BINARY_DIR}/local-service/world")
add_dependencies(platform_update_tests local_service_world)

# The publisher's tool: keys, feeds, packed installs.
add_executable(kelbo-update-publish platform/update/publish_main.cpp)
target_link_libraries(kelbo-update-publish PRIVATE kelbo_platform_update)

# The install step marks its folder as self-contained once everything is in
# place: the manifest is written at the very end of the top directory's
# install rules.
# (A deferred call reads its variables when it runs, so the path is written
# into it now.)
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL install
  SCRIPT \"${CMAKE_CURRENT_SOURCE_DIR}/platform/update/write_install_manifest.cmake\")")

# A development build trusts a key pair made in its build tree (never in
# the source tree) and reads the local service's feed; a release build
# keeps the Info.plist as written, without a key, so updates stay off.
if(KELBO_DEVELOPMENT_ORIGIN)
  set(KELBO_UPDATE_KEYS ${CMAKE_BINARY_DIR}/update-keys CACHE PATH
    "Folder of the development build's update key pair, made when missing")
  add_custom_target(kelbo_update_development_bundle ALL
    COMMAND kelbo-update-publish keygen ${KELBO_UPDATE_KEYS}
    COMMAND kelbo-update-publish stamp-info ${KELBO_RESOURCE_DIR}/Info.plist
            ${KELBO_DEVELOPMENT_ORIGIN}/updates/feed ${KELBO_UPDATE_KEYS}/update-ed25519.pub
    COMMENT "Stamping the development update feed and key"
    VERBATIM)
  add_dependencies(kelbo_update_development_bundle kelbo_resources kelbo-update-publish)
  add_dependencies(KelboDesktop kelbo_update_development_bundle)
endif()

# Opt-in (not part of `all`): builds this tree one build number ahead in a
# folder of its own and publishes it as the default world's update, so that
# `make run` and the journey can walk the whole flow. Its build folder sits
# beside this one, at the same depth, so that with CCACHE_BASEDIR at the
# source root the compiler cache hands it this build's objects instead of
# compiling everything a second time.
if(KELBO_DEVELOPMENT_ORIGIN AND TARGET local_service_world)
  add_custom_target(update_build_ahead
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}-ahead
            -DPREFIX=${CMAKE_BINARY_DIR}/update-ahead/kelbo -DGENERATOR=${CMAKE_GENERATOR}
            -DORIGIN=${KELBO_DEVELOPMENT_ORIGIN} -DCA=${KELBO_DEVELOPMENT_CA} -DKEYS=${KELBO_UPDATE_KEYS}
            -DPUBLISH=$<TARGET_FILE:kelbo-update-publish>
            -DWORLD=${CMAKE_BINARY_DIR}/local-service/world
            -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            -DBUILD_TYPE=${CMAKE_BUILD_TYPE} "-DC_FLAGS=${CMAKE_C_FLAGS}"
            "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" -DSANITIZE=${KELBO_SANITIZE} -DFUZZ=${KELBO_FUZZ}
            "-DTEST_FLAGS=${KELBO_TEST_FLAGS}" -DUNITY=${CMAKE_UNITY_BUILD}
            -DUNITY_BATCH=${CMAKE_UNITY_BUILD_BATCH_SIZE}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/platform/update/build_ahead.cmake
    USES_TERMINAL VERBATIM)
  add_dependencies(update_build_ahead kelbo-update-publish kelbo_update_development_bundle
    local_service_world)
endif()
