# The engine on a real line against zornik-sim: the full bus scan and the poll cadence (monitor),
# and a pulled, returning or stuck adapter (link).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET zornik-sim)
  foreach(name monitor link)
    zornik_bench(NAME bench_${name} SOURCES ${name}_bench.cpp LIBS zornik_monitor)
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(bench_${name} PRIVATE ZORNIK_SIM_PROGRAM="$<TARGET_FILE:zornik-sim>")
    add_dependencies(bench_${name} zornik-sim)
  endforeach()
endif()
