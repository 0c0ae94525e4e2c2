# The proxy benchmark runs microsocks and curl as processes and shares the
# tests' loopback helpers (echo server, program runner).
target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
