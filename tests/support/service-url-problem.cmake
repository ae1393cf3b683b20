# cmake -DURL=<address> -P service-url-problem.cmake
# Prints "problem: <why>" with the configure-time rule's reason, empty when
# the address follows the rule: tst_serviceaddress holds it to the program's.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ServiceUrl.cmake")
vantorel_service_url_problem("${URL}" problem)
message(STATUS "problem: ${problem}")
