# The HTTP server benchmark compares with libmicrohttpd and drives both with wrk.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
target_link_libraries(${name} PRIVATE PkgConfig::MICROHTTPD)
