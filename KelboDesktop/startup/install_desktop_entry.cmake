# Run by `cmake --install`: writes a desktop entry whose Exec names a program
# of this install by absolute path, under the prefix the install was given
# (`--prefix` is known only now, not when the build was configured).
# file(INSTALL) honours DESTDIR and records the entry in the install
# manifest, like every other installed file.
#
# Set before including: TEMPLATE (the entry), PLACEHOLDER (the @name@ in it
# that becomes the program's path), PROGRAM (the program's path inside the
# prefix, such as bin/KelboDesktop), STAGING (a folder of the build tree).
set(${PLACEHOLDER} "${CMAKE_INSTALL_PREFIX}/${PROGRAM}")
# The desktop splits Exec at blanks and reads quotes and backslashes as its
# own, so such a path would start nothing.
if(${PLACEHOLDER} MATCHES "[ \t\"'\\]")
  message(WARNING "The install path \"${${PLACEHOLDER}}\" contains a blank, a quote or a "
                  "backslash: its desktop entry will not start the program")
endif()
get_filename_component(name "${TEMPLATE}" NAME)
string(REGEX REPLACE "\\.in$" "" name "${name}")
# One staging folder per prefix: installs of one build into two prefixes may
# run at the same time (tests do).
string(MD5 prefix_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
configure_file("${TEMPLATE}" "${STAGING}/${prefix_key}/${name}" @ONLY)
file(INSTALL "${STAGING}/${prefix_key}/${name}"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(REMOVE_RECURSE "${STAGING}/${prefix_key}")
