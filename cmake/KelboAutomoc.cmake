# kelbo_skip_needless_moc()
#
# AUTOMOC gives every target a step that scans its sources and compiles a
# file of their meta-object code, even where there is none: most of the
# application's libraries and nearly all of its test programs. Those steps
# run in every build, since the compiler cache cannot serve them. This
# turns AUTOMOC off for each target none of whose sources, nor the headers
# AUTOMOC would look at beside them (<name>.h, <name>_p.h), declares a
# meta-object or includes a moc file. Called once, when every target exists.
function(kelbo_target_needs_moc target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
    cmake_path(REMOVE_EXTENSION source LAST_ONLY OUTPUT_VARIABLE stem)
    foreach(file IN ITEMS ${source} ${stem}.h ${stem}_p.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include [\"<](moc_[^\">]*|[^\">]*\\.moc)[\">]")
        if(hits)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kelbo_skip_needless_moc)
  kelbo_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      kelbo_target_needs_moc(${target} needed)
      if(NOT needed)
        set_target_properties(${target} PROPERTIES AUTOMOC OFF)
      endif()
    endif()
  endforeach()
endfunction()
