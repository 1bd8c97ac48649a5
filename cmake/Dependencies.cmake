# Third-party libraries: installed by scripts/setup.sh from Debian packages and only linked here.
# One interface target carries them for both builds.
add_library(launcher_deps INTERFACE)

find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_path(ZLIB_INCLUDE_DIR zlib.h REQUIRED)
if(WIN32)
  # Name the static archives: cmake's Windows platform file puts the DLL import libraries
  # first in the search, and Login.exe must not need a DLL beside it.
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
  find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
else()
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  find_library(GPG_ERROR_LIBRARY gpg-error REQUIRED)
  find_library(ZLIB_LIBRARY z REQUIRED)
endif()
target_include_directories(launcher_deps SYSTEM INTERFACE ${GCRYPT_INCLUDE_DIR} ${ZLIB_INCLUDE_DIR})
target_link_libraries(launcher_deps INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY} ${ZLIB_LIBRARY})

# nlohmann/json is header-only under /usr/include; the cross compiler must not see the rest of
# the host's /usr/include, so it gets a directory holding only a link to the json headers.
set(_json_dir /usr/include/nlohmann)
if(NOT EXISTS ${_json_dir}/json.hpp)
  message(FATAL_ERROR "nlohmann/json headers not found; run scripts/setup.sh")
endif()
set(_ext_include ${CMAKE_BINARY_DIR}/ext-include)
file(MAKE_DIRECTORY ${_ext_include})
if(NOT EXISTS ${_ext_include}/nlohmann)
  file(CREATE_LINK ${_json_dir} ${_ext_include}/nlohmann SYMBOLIC)
endif()
target_include_directories(launcher_deps SYSTEM INTERFACE ${_ext_include})

if(WIN32)
  # A static libgcrypt needs the socket library for its entropy gatherer.
  target_link_libraries(launcher_deps INTERFACE ws2_32)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(launcher_deps INTERFACE CURL::libcurl)
endif()

# GoogleTest from Debian's sources, built with the same compiler as the tests.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
