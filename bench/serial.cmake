# Serial layer: reply assembler throughput; receiver stop latency (on a pseudo-terminal, Linux).
zornik_bench(NAME bench_serial SOURCES serial_bench.cpp LIBS zornik_serial)
target_include_directories(bench_serial PRIVATE ${PROJECT_SOURCE_DIR})
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_compile_definitions(bench_serial PRIVATE ZORNIK_BENCH_RECEIVER=1)
  target_link_libraries(bench_serial PRIVATE util)
endif()
