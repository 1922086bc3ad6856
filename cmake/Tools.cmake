# Command-line tools for release engineers, support and the factory.
add_executable(kvx-upd Tools/KvxUpd.cpp)
target_link_libraries(kvx-upd PRIVATE kvx_engine kvx_warnings)
