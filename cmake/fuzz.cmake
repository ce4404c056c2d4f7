# libFuzzer build (option VEXA_FUZZ): clang with its libFuzzer runtime is
# required; every source of the project is compiled with coverage
# instrumentation for the fuzzer and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and each harness of tests/fuzz is linked with
# libFuzzer's main.

macro(vexa_fuzz_setup)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
  check_cxx_source_compiles([=[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]=] VEXA_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT VEXA_HAVE_LIBFUZZER)
    message(FATAL_ERROR "VEXA_FUZZ needs clang with libFuzzer (Debian: apt-get install clang "
                        "libclang-rt-dev) as the C++ compiler: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -Wno-error)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endmacro()

# vexa_fuzzer(name SOURCES file... DEPS module...): the harness fuzz_<name>
# from sources of tests/fuzz, linked with the modules it reads through (an
# undeclared module is a configure error).
function(vexa_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  vexa_require_modules("fuzzer ${name}" ${F_DEPS})
  add_executable(fuzz_${name} ${F_SOURCES})
  # The harnesses may use the inline helpers of the tests.
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                  ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(fuzz_${name} PRIVATE
    VEXA_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests"
    VEXA_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  vexa_link_modules(fuzz_${name} ${F_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vexa_fuzz fuzz_${name})
endfunction()
