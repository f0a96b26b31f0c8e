# The real peers of the transfer tests: a TLS/plain HTTP test server, a
# helper that gives a proxy a private /etc/hosts, and launchers for them and
# for tinyproxy, dante and microsocks.
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

add_executable(https_test_server https_test_server.cpp served_file.cpp)
target_link_libraries(https_test_server PRIVATE OpenSSL::SSL Threads::Threads)

add_executable(with_private_hosts with_private_hosts.cpp own_namespaces.cpp)

add_library(qu_http_test_peers STATIC
  proxy_peers.cpp
  signed_test_certificate.cpp
  test_certificates.cpp
  test_http_server.cpp
)
target_include_directories(qu_http_test_peers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qu_http_test_peers PUBLIC qu_test_support OpenSSL::Crypto)
target_compile_definitions(qu_http_test_peers PRIVATE
  QU_HTTPS_TEST_SERVER="$<TARGET_FILE:https_test_server>"
  QU_WITH_PRIVATE_HOSTS="$<TARGET_FILE:with_private_hosts>")
add_dependencies(qu_http_test_peers https_test_server with_private_hosts)
