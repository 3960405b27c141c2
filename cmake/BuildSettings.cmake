# Deployment values fixed at build time. They land in a generated header and
# reach the code through the Endpoints object (src/core/endpoints.h).
set(KELVORA_RELEASE OFF CACHE BOOL "Build with the real deployment values")
set(KELVORA_MANAGED_SERVICE_URL "" CACHE STRING "Base URL of the operator's managed service")
set(KELVORA_MODEL_DOMAIN_SUFFIX "localhost" CACHE STRING "Domain suffix the model service host must end with")
set(KELVORA_CLOUD_DOMAIN_SUFFIX "localhost" CACHE STRING "Domain suffix the upload lease host must end with")
set(KELVORA_PRICE_REGION_SUFFIX "localhost" CACHE STRING "Host suffix of the priced (Beijing) region")
set(KELVORA_EXTRA_CA_FILE "" CACHE FILEPATH "Extra trusted CA certificate (PEM) built in; names a path of the building machine")
set(KELVORA_CONTENT_HASH_TABLE "" CACHE STRING
  "Expected digests of books whose records carry none: id=sha256 pairs separated by semicolons")

if(KELVORA_RELEASE AND KELVORA_MANAGED_SERVICE_URL STREQUAL "")
  message(FATAL_ERROR "A release build needs KELVORA_MANAGED_SERVICE_URL (the operator's managed service).")
endif()
# Every route of the managed service lives under /kelvora-auth, and the session
# token travels with each request: only HTTPS addresses of that form are taken.
if(NOT KELVORA_MANAGED_SERVICE_URL STREQUAL "" AND NOT KELVORA_MANAGED_SERVICE_URL MATCHES "^https://[^/?#]+/kelvora-auth$")
  message(FATAL_ERROR "KELVORA_MANAGED_SERVICE_URL must be an https:// address ending in /kelvora-auth: ${KELVORA_MANAGED_SERVICE_URL}")
endif()

# A development build (not KELVORA_RELEASE) may be handed the local
# services' CA at run time (KELVORA_DEVELOPMENT_CA_FILE, set by scripts/run),
# so no package names a path of the machine it was built on.
if(KELVORA_RELEASE)
  set(KELVORA_DEVELOPMENT_BUILD false)
else()
  set(KELVORA_DEVELOPMENT_BUILD true)
endif()

set(_pairs "")
foreach(_entry IN LISTS KELVORA_CONTENT_HASH_TABLE)
  if(NOT _entry MATCHES "^file_[0-9a-f]+_[0-9]+=[0-9a-f]+$")
    message(FATAL_ERROR "KELVORA_CONTENT_HASH_TABLE entry is not id=sha256: ${_entry}")
  endif()
  string(REPLACE "=" "\", \"" _pair "${_entry}")
  string(APPEND _pairs "    {\"${_pair}\"},\n")
endforeach()
set(KELVORA_CONTENT_HASH_PAIRS "${_pairs}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/kelvora/build_settings.h @ONLY)
