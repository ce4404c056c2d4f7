# Installs the component "manpages" of the build tree BUILD_DIR into a fresh
# prefix and checks that each page of PAGES (paths below SOURCE_DIR) arrives
# in <prefix>/MANDIR/man1 byte for byte.
set(prefix ${BUILD_DIR}/manpages_install_prefix)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                        --component manpages
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${out}${err}")
endif()
foreach(page IN LISTS PAGES)
  get_filename_component(name ${page} NAME)
  set(installed ${prefix}/${MANDIR}/man1/${name})
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "${installed} is missing")
  endif()
  file(SHA256 ${SOURCE_DIR}/${page} want)
  file(SHA256 ${installed} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "${installed} differs from ${SOURCE_DIR}/${page}")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
