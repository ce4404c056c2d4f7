# Module bookkeeping: each module is an object library; the project's static
# libraries and the programs are assembled from the modules. Every module and
# program is declared after the modules it needs; one whose sources or
# dependencies are missing stops the configuration with its name and what is
# missing.

set(VEXA_MODULES "" CACHE INTERNAL "")

# Tests start python3 often: prefer the system's interpreter to a slower
# wrapper (such as a version manager's shim) that may come first on PATH.
if(EXISTS /usr/bin/python3)
  set(VEXA_TEST_PATH "PATH=path_list_prepend:/usr/bin")
else()
  set(VEXA_TEST_PATH "")
endif()
set(VEXA_PROGRAMS "" CACHE INTERNAL "")

# vexa_module(name SOURCES glob... [DEPS module...] [LIBS lib...])
function(vexa_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  set(globs "")
  foreach(g IN LISTS M_SOURCES)
    list(APPEND globs "${PROJECT_SOURCE_DIR}/${g}")
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(NOT srcs)
    message(FATAL_ERROR "module ${name}: no source file matches ${M_SOURCES}")
  endif()
  vexa_require_modules("module ${name}" ${M_DEPS})
  # Objects are collected by the consumers (vexa_link_modules), together with
  # the modules they need; the include directories are the project's.
  add_library(${name} OBJECT ${srcs})
  set_property(TARGET ${name} PROPERTY VEXA_DEPS ${M_DEPS})
  set_property(TARGET ${name} PROPERTY VEXA_LIBS ${M_LIBS})
  set(VEXA_MODULES ${VEXA_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# Stops the configuration when one of the modules is not declared (yet).
function(vexa_require_modules what)
  foreach(d IN LISTS ARGN)
    if(NOT TARGET ${d})
      message(FATAL_ERROR "${what}: module ${d} is not declared before it")
    endif()
  endforeach()
endfunction()

# All modules that `name` needs, itself included, in dependency order.
function(vexa_closure out)
  set(result "")
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo m)
    list(FIND result ${m} at)
    if(at EQUAL -1)
      list(APPEND result ${m})
      get_property(deps TARGET ${m} PROPERTY VEXA_DEPS)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Link the objects of the modules (and of everything they need) into target.
function(vexa_link_modules target)
  vexa_closure(mods ${ARGN})
  foreach(m IN LISTS mods)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${m}>)
    get_property(libs TARGET ${m} PROPERTY VEXA_LIBS)
    if(libs)
      target_link_libraries(${target} PRIVATE ${libs})
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE m)
endfunction()

# vexa_library(name module...): a static library of the modules.
function(vexa_library name)
  vexa_require_modules("library ${name}" ${ARGN})
  add_library(${name} STATIC)
  foreach(m IN LISTS ARGN)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${m}>)
    get_property(libs TARGET ${m} PROPERTY VEXA_LIBS)
    if(libs)
      target_link_libraries(${name} INTERFACE ${libs})
    endif()
  endforeach()
endfunction()

# vexa_program(name [FULLY_STATIC] SOURCES file... DEPS module...): a program,
# installed into the prefix's bin directory by `cmake --install`.
function(vexa_program name)
  cmake_parse_arguments(P "FULLY_STATIC" "" "SOURCES;DEPS" ${ARGN})
  foreach(s IN LISTS P_SOURCES)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${s})
      message(FATAL_ERROR "program ${name}: source file ${s} is missing")
    endif()
  endforeach()
  vexa_require_modules("program ${name}" ${P_DEPS})
  list(TRANSFORM P_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_executable(${name} ${P_SOURCES})
  vexa_link_modules(${name} ${P_DEPS})
  if(VEXA_STATIC AND P_FULLY_STATIC)
    # Everything linked in, the C library too: for programs that never look
    # up the user database.
    target_link_options(${name} PRIVATE -static)
  elseif(VEXA_STATIC)
    # The project's libraries, zlib and the C++ runtime are linked in; the C
    # library stays shared, since home-directory expansion ("~user/...")
    # looks users up with getpwnam: a static glibc loads the system's NSS
    # modules (here libnss_systemd) at run time, which need the shared glibc
    # of the same version and crash a static program on an unknown user.
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(VEXA_PROGRAMS ${VEXA_PROGRAMS} ${name} CACHE INTERNAL "")
endfunction()

# One GoogleTest executable per module that has tests.
function(vexa_module_tests)
  foreach(m IN LISTS VEXA_MODULES)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${m}_test.cpp
                                      ${PROJECT_SOURCE_DIR}/tests/${m}_*_test.cpp)
    if(NOT tsrcs)
      continue()
    endif()
    add_executable(${m}_test ${tsrcs})
    target_include_directories(${m}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    vexa_link_modules(${m}_test ${m})
    target_link_libraries(${m}_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${m}_test PRIVATE
      VEXA_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests"
      VEXA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    add_test(NAME ${m} COMMAND ${m}_test)
    set_tests_properties(${m} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         ENVIRONMENT_MODIFICATION "${VEXA_TEST_PATH}")
  endforeach()
endfunction()

# Whole-process tests: tests/programs/<program>*_test.cpp run the real binary,
# whose path they get as VEXA_PROGRAM_PATH.
function(vexa_program_tests)
  foreach(p IN LISTS VEXA_PROGRAMS)
    file(GLOB tsrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/programs/${p}_test.cpp
                                      ${PROJECT_SOURCE_DIR}/tests/programs/${p}_*_test.cpp)
    if(NOT tsrcs)
      continue()
    endif()
    add_executable(${p}_program_test ${tsrcs} ${PROJECT_SOURCE_DIR}/tests/programs/run_program.cpp)
    target_include_directories(${p}_program_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                                         ${PROJECT_SOURCE_DIR}/tests/programs)
    target_link_libraries(${p}_program_test PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${p}_program_test PRIVATE
      VEXA_PROGRAM_PATH="$<TARGET_FILE:${p}>"
      VEXA_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests"
      VEXA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
    add_dependencies(${p}_program_test ${p})
    add_test(NAME ${p}_program COMMAND ${p}_program_test)
    set_tests_properties(${p}_program PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         ENVIRONMENT_MODIFICATION "${VEXA_TEST_PATH}")
  endforeach()
endfunction()
