# The hash benchmark compares CRC-32 with zlib and the digests with OpenSSL.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(${name} PRIVATE ZLIB::ZLIB OpenSSL::Crypto)
