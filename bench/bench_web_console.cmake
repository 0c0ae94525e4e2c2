# The console's "metrics" against libmicrohttpd serving a body of the same size, both driven by wrk.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
target_link_libraries(${name} PRIVATE PkgConfig::MICROHTTPD)
