# The design kit's base: interface languages and texts, design tokens, brand
# assets, the symbol icons, the UI environment, and the check of the shipped
# strings tables, which its tests run on the shipped tables and on faulty
# fixtures.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)

kelbo_app_folder(design
  DEPS kelbo_platform_settings kelbo_app_base kelbo_platform_resources kelbo_platform_async
       Qt6::Widgets Qt6::Svg PkgConfig::KELBO_ICU)
# The symbols, compiled into the library. The first format of the resource
# data has no time stamps, which name the checkout's time and kept the
# compiler cache from serving another clone; nothing reads them.
file(GLOB kelbo_symbol_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/design/icons/*.svg)
qt_add_resources(kelbo_design kelbo_symbols PREFIX /kelbo/symbols BASE design/icons
  FILES ${kelbo_symbol_files} OPTIONS --format-version 1)

# The languages are checked against the real engine's registry.
target_link_libraries(design_tests PRIVATE kelbo_engine_bridge_core)

# The language folders and the brand images, copied into the resource folder
# where the program and the tests find them.
file(GLOB kelbo_language_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/Resources
  ${CMAKE_CURRENT_SOURCE_DIR}/Resources/*.lproj/*)
set(kelbo_brand_images AppIcon.png VoveDarAri.png Mood.png Health.png GoogleSignIn.svg GooglePlay.svg)
set(kelbo_design_resource_outputs)
foreach(file IN LISTS kelbo_language_files kelbo_brand_images)
  add_custom_command(OUTPUT ${KELBO_RESOURCE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/Resources/${file}
            ${KELBO_RESOURCE_DIR}/${file}
    DEPENDS Resources/${file})
  list(APPEND kelbo_design_resource_outputs ${KELBO_RESOURCE_DIR}/${file})
endforeach()
add_custom_target(kelbo_design_resources DEPENDS ${kelbo_design_resource_outputs})
add_dependencies(kelbo_design kelbo_design_resources)
add_dependencies(KelboDesktop kelbo_design_resources)

# Its benchmark, among the others that `make bench` runs.
if(KELBO_BENCH)
  add_executable(localization_bench design/bench/localization_bench.cpp)
  target_link_libraries(localization_bench PRIVATE kelbo_design)
  target_include_directories(localization_bench PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(localization_bench PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
