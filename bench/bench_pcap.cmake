# The capture benchmark compares with libpcap's dump writer in the same run.
find_library(PCAP_LIBRARY pcap REQUIRED)
target_link_libraries(${name} PRIVATE ${PCAP_LIBRARY})
