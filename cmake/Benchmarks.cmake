# Benchmarks, run by hand; they print figures and are not part of the test suite.
add_executable(kvx_bench_update Benchmarks/UpdateBenchmark.cpp)
target_link_libraries(kvx_bench_update PRIVATE kvx_worker kvx_emulator kvx_warnings)
