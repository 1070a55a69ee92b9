# kelbo_relocate_path_definitions()
#
# Tests and tools are told where the tree's files and programs are by
# definitions such as KELBO_TESTDATA="<clone>/KelboDesktop/works". Given so,
# the clone's folder is on the compile command of every source of the
# target, and in the text of each that uses the path: the compiler cache
# compiles them again in another clone or another build folder (the
# journey's and the update's builds), and with them every source that a
# build of units compiles in the same unit. So every definition naming a
# path inside the source or the build tree is rewritten here, once every
# target exists, as that path relative to one of the two roots, joined when
# the program runs:
#
#   KELBO_TESTDATA=kelbo_build_path(KELBO_SOURCE_DIR, "/KelboDesktop/works")
#
# which gives a `const char*` where the definition gave a string literal
# (write `std::string(KELBO_TESTDATA) + "/name"`, not `KELBO_TESTDATA
# "/name"`). The sources that use such a path include build_paths.h; the
# roots are compiled into kelbo_build_paths alone, which every target with
# such a definition links.
include_directories(${PROJECT_SOURCE_DIR}/cmake/build-paths)
add_library(kelbo_build_paths STATIC ${PROJECT_SOURCE_DIR}/cmake/build-paths/build_paths.c)
target_compile_definitions(kelbo_build_paths PRIVATE
  KELBO_TREE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KELBO_TREE_BUILD_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(kelbo_build_paths PRIVATE Threads::Threads)

function(kelbo_relocated_definition definition out)
  if(NOT definition MATCHES "^([A-Za-z_0-9]+)=\"(.*)\"$")
    set(${out} "${definition}" PARENT_SCOPE)
    return()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value "${CMAKE_MATCH_2}")
  if(value MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
    set(value "$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>")
    set(definition "${name}=kelbo_build_path(KELBO_BUILD_DIR, \"/${value}\")")
  else()
    # The build tree first: it may lie inside the source tree.
    foreach(root IN ITEMS BUILD SOURCE)
      if(root STREQUAL "BUILD")
        set(folder ${CMAKE_BINARY_DIR})
      else()
        set(folder ${PROJECT_SOURCE_DIR})
      endif()
      string(FIND "${value}/" "${folder}/" at)
      if(at EQUAL 0)
        string(LENGTH "${folder}" length)
        string(SUBSTRING "${value}" ${length} -1 relative)
        set(definition "${name}=kelbo_build_path(KELBO_${root}_DIR, \"${relative}\")")
        break()
      endif()
    endforeach()
  endif()
  set(${out} "${definition}" PARENT_SCOPE)
endfunction()

# Rewrites <target>'s definitions in <property>; <out> is true if any named
# a path in the trees.
function(kelbo_relocate_target_definitions target property out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(definitions ${target} ${property})
  if(NOT definitions)
    return()
  endif()
  set(relocated)
  foreach(definition IN LISTS definitions)
    kelbo_relocated_definition("${definition}" moved)
    if(NOT moved STREQUAL definition)
      set(${out} TRUE PARENT_SCOPE)
    endif()
    list(APPEND relocated "${moved}")
  endforeach()
  set_property(TARGET ${target} PROPERTY ${property} "${relocated}")
endfunction()

function(kelbo_relocate_path_definitions)
  kelbo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  list(REMOVE_ITEM targets kelbo_build_paths)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(own FALSE)
    else()
      kelbo_relocate_target_definitions(${target} COMPILE_DEFINITIONS own)
    endif()
    kelbo_relocate_target_definitions(${target} INTERFACE_COMPILE_DEFINITIONS given)
    if(type STREQUAL "INTERFACE_LIBRARY" AND given)
      target_link_libraries(${target} INTERFACE kelbo_build_paths)
    elseif(own OR given)
      target_link_libraries(${target} PRIVATE kelbo_build_paths)
    endif()
  endforeach()
endfunction()
