# Third-party code comes from Debian's packages. Header-only libraries are
# copied into the build tree so the Windows cross-build can see them without
# seeing the rest of the host's /usr/include.
set(ZUVO_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${ZUVO_THIRD_PARTY_INCLUDE})
file(COPY /usr/include/nlohmann DESTINATION ${ZUVO_THIRD_PARTY_INCLUDE})
# The complete single-header cpp-httplib, unpacked from Debian's source
# package by scripts/setup.sh (the binary package ships a split header).
set(ZUVO_CACHE_DIR ${PROJECT_SOURCE_DIR}/build/cache CACHE PATH "Downloaded dependencies")
if(NOT EXISTS ${ZUVO_CACHE_DIR}/cpp-httplib/httplib.h)
  message(FATAL_ERROR "cpp-httplib is missing: run scripts/setup.sh")
endif()
file(COPY ${ZUVO_CACHE_DIR}/cpp-httplib/httplib.h DESTINATION ${ZUVO_THIRD_PARTY_INCLUDE})

add_library(zuvo_third_party INTERFACE)
# poll(), not select(): the server holds more connections than select can watch.
target_compile_definitions(zuvo_third_party INTERFACE CPPHTTPLIB_USE_POLL)
target_include_directories(zuvo_third_party SYSTEM INTERFACE ${ZUVO_THIRD_PARTY_INCLUDE})

find_package(Threads REQUIRED)

if(NOT ZUVO_WINDOWS)
  find_package(OpenSSL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(X11 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(YARA IMPORTED_TARGET yara>=4.5.2)
  # The main window: GTK 3 and WebKitGTK (libgtk-3-dev, libwebkit2gtk-4.1-dev).
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  # The tray icon speaks to the desktop over D-Bus.
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()

# libyara 4.5.2 in both builds: Debian's package on Linux, and for Windows
# the static library scripts/setup.sh compiles from Debian's source package.
add_library(zuvo_yara INTERFACE)
if(ZUVO_WINDOWS)
  set(ZUVO_YARA_WIN ${ZUVO_CACHE_DIR}/yara-4.5.2-mingw)
  if(EXISTS ${ZUVO_YARA_WIN}/lib/libyara.a)
    target_include_directories(zuvo_yara SYSTEM INTERFACE ${ZUVO_YARA_WIN}/include)
    target_link_libraries(zuvo_yara INTERFACE ${ZUVO_YARA_WIN}/lib/libyara.a advapi32 crypt32)
    set(ZUVO_HAVE_YARA ON)
  endif()
elseif(TARGET PkgConfig::YARA)
  target_link_libraries(zuvo_yara INTERFACE PkgConfig::YARA)
  set(ZUVO_HAVE_YARA ON)
endif()
if(NOT ZUVO_HAVE_YARA)
  message(WARNING "libyara 4.5.2 not found: the rule scanner will match nothing (run scripts/setup.sh --all)")
endif()

if(ZUVO_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
