# The engine bridge's core without Qt: the table of the engine's C interface,
# the stateless call and the client foundation's contract, so that Qt-free
# services can reach the engine and run under ThreadSanitizer. Their tests
# use the Qt parts of the bridge and stay in its test program.
add_library(kelbo_engine_bridge_core STATIC)
foreach(concept IN ITEMS engine_api stateless_call foundation_contract)
  target_sources(kelbo_engine_bridge_core PRIVATE engine-bridge/${concept}.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/engine-bridge/${concept}_test.cpp)
    target_sources(engine_bridge_tests PRIVATE engine-bridge/${concept}_test.cpp)
  endif()
endforeach()
target_include_directories(kelbo_engine_bridge_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelbo_engine_bridge_core PUBLIC
  kelbo kelbo_platform_json kelbo_engine_bridge_records)
