# kelbo_write_units()
#
# A build of units (CMAKE_UNITY_BUILD) compiles a target's sources in groups
# of UNITY_BUILD_BATCH_SIZE, each group one file that includes them. CMake
# 3.25 writes those files with every source by its absolute path, so their
# text, and with it the compiler cache's key, names the clone's folder: a
# clone elsewhere compiled every unit again. This writes the units itself,
# each source included by its path relative to the unit, in the build tree
# the same in every clone (and so is the __FILE__ of the sources, which the
# compiler is given relative to the build tree by the compiler cache), and
# turns CMake's units off for those targets.
# The sources a unit includes stay in their target (AUTOMOC scans them, an
# editor lists them) as headers. A source that some target of its folder
# compiles apart (UNITY_BUILD OFF), or that CMake would not put in a unit,
# is compiled by itself. Called once, at the end of the top-level list file,
# when every target exists.
function(kelbo_write_units)
  kelbo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  # The sources that a target of their folder compiles apart: they stay
  # sources for every target of that folder.
  set(apart)
  set(unit_targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(mode ${target} UNITY_BUILD_MODE)
    kelbo_target_sources(${target} sources)
    if(unity AND (NOT mode OR mode STREQUAL "BATCH"))
      list(APPEND unit_targets ${target})
    else()
      list(APPEND apart ${sources})
    endif()
  endforeach()

  # Every target's members first: making one target's members headers
  # would hide them from the next target that shares them.
  foreach(target IN LISTS unit_targets)
    kelbo_target_sources(${target} sources)
    set(c_${target})
    set(cxx_${target})
    foreach(source IN LISTS sources)
      if(source IN_LIST apart)
        continue()
      endif()
      kelbo_unit_member(${target} "${source}" language)
      if(language STREQUAL "C")
        list(APPEND c_${target} "${source}")
      elseif(language STREQUAL "CXX")
        list(APPEND cxx_${target} "${source}")
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS unit_targets)
    kelbo_write_target_units(${target} c "${c_${target}}")
    kelbo_write_target_units(${target} cxx "${cxx_${target}}")
    set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
  endforeach()
endfunction()

# The sources of <target> as absolute paths, each prefixed by the folder
# whose properties it has ("<folder>|<path>"), generator expressions left
# out.
function(kelbo_target_sources target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(result)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
    list(APPEND result "${folder}|${source}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The language of <entry>'s unit in <target> (C or CXX), or empty when CMake
# too would compile it by itself: a generated source, one marked so, or one
# with options of its own.
function(kelbo_unit_member target entry out)
  string(REGEX REPLACE "^[^|]*\\|" "" source "${entry}")
  set(${out} "" PARENT_SCOPE)
  if(source MATCHES "\\.c$")
    set(language C)
  elseif(source MATCHES "\\.(cpp|cc|cxx)$")
    set(language CXX)
  else()
    return()
  endif()
  if(NOT EXISTS "${source}")
    return()
  endif()
  foreach(property IN ITEMS GENERATED HEADER_FILE_ONLY SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS
                            COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} ${language} PARENT_SCOPE)
endfunction()

# Writes <target>'s units of <language> (c or cxx) from <entries>, adds them
# to it and makes the sources they include headers. A unit is rewritten only
# when its text changes, so that configuring again rebuilds nothing.
function(kelbo_write_target_units target language entries)
  if(NOT entries)
    return()
  endif()
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT size)
    list(LENGTH entries size)
  endif()
  get_target_property(binary ${target} BINARY_DIR)
  set(folder ${binary}/${target}_units)
  set(index 0)
  set(count 0)
  set(text "")
  set(units)
  set(members)
  list(LENGTH entries last)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^[^|]*\\|" "" source "${entry}")
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    list(APPEND members "${source}")
    math(EXPR count "${count} + 1")
    math(EXPR last "${last} - 1")
    if(count EQUAL size OR last EQUAL 0)
      set(unit ${folder}/unit_${index}.${language})
      kelbo_write_if_changed(${unit}
        "// Generated by CMake: one unit of ${target}'s sources.\n${text}")
      list(APPEND units ${unit})
      math(EXPR index "${index} + 1")
      set(count 0)
      set(text "")
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${units})
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # GCC takes a source that a unit includes for a header, and so warns of
  # every class there with a member of a type in an unnamed namespace, which
  # in that source alone is sound.
  if(language STREQUAL "cxx" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${units} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
                                -Wno-subobject-linkage)
  endif()
endfunction()

function(kelbo_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()
