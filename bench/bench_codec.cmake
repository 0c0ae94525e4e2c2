# The codec benchmark compares with OpenSSL's Base64 block coder and hex printer.
find_package(OpenSSL REQUIRED)
target_link_libraries(${name} PRIVATE OpenSSL::Crypto)
