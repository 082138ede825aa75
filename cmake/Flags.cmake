# Compiler flags shared by every target. The same pixels on every processor:
# no fused multiply-add contraction, no fast-math, no -march=native.
# Designated initialisers may leave members at their defaults.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -ffp-contract=off -fno-strict-aliasing)
if(KOVALINDER_WERROR)
  add_compile_options(-Werror)
endif()

if(KOVALINDER_SANITIZE STREQUAL "address")
  # GCC's flow analysis is noisy under the sanitizers' instrumentation (false
  # maybe-uninitialized reports inside Boost), so that warning is left to the release build.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(KOVALINDER_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KOVALINDER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KOVALINDER_SANITIZE must be empty, address or thread")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
