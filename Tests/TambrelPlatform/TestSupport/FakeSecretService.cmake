# A Secret Service of the tests' own, which may misbehave as the tests ask, in process
# (TambrelFakeSecretService) and as a program of its own (FakeSecretService). Included by the tests
# and by the benchmarks, which use it with the tests switched off; defined once.
include_guard(GLOBAL)
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_library(TambrelFakeSecretService STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeSecretService.cpp)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH tambrel_platform_tests)
target_include_directories(TambrelFakeSecretService PUBLIC ${tambrel_platform_tests})
target_link_libraries(TambrelFakeSecretService PUBLIC TambrelCore Qt6::DBus PRIVATE OpenSSL::Crypto)
add_executable(FakeSecretService ${CMAKE_CURRENT_LIST_DIR}/FakeSecretServiceMain.cpp)
target_link_libraries(FakeSecretService PRIVATE TambrelFakeSecretService)
