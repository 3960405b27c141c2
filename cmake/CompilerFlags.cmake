# One interface target carries the flags every Kelvora target is built with.
add_library(kelvora_flags INTERFACE)
target_compile_options(kelvora_flags INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wformat=2
  # Records are built with designated initialisers that leave defaulted fields out.
  -Wno-missing-field-initializers
  -fstack-protector-strong -fstack-clash-protection -fcf-protection
  $<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:${KELVORA_SANITIZE}>>>:-D_FORTIFY_SOURCE=2>
  -D_GLIBCXX_ASSERTIONS
  # Everything runs threads; some pkg-config flags (GLib's) add -pthread on
  # their own, and a precompiled header is shared only between files built
  # alike.
  -pthread)
target_compile_definitions(kelvora_flags INTERFACE QT_NO_KEYWORDS QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# Product code spells out every text's encoding; tests may compare with plain literals.
add_library(kelvora_strict_text INTERFACE)
target_compile_definitions(kelvora_strict_text INTERFACE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
target_link_options(kelvora_flags INTERFACE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
if(KELVORA_WERROR)
  target_compile_options(kelvora_flags INTERFACE -Werror)
endif()

# Sanitizers apply to every target, the test programs and helpers included.
# With clang, -fsanitize=function is left out: it rejects calls into
# coroutine frames. Fuzz builds add coverage to everything, so the same
# objects link into the fuzz targets.
if(KELVORA_SANITIZE)
  set(_sanitize "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    string(APPEND _sanitize " -fno-sanitize=function")
  endif()
  if(KELVORA_FUZZ)
    string(APPEND _sanitize " -fsanitize=fuzzer-no-link")
  endif()
  string(APPEND CMAKE_CXX_FLAGS " ${_sanitize}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=address,undefined")
endif()
