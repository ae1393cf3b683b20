# cmake -DURL=<address> -P service-url-problem.cmake
# URL=<address> cmake -P service-url-problem.cmake
# Prints "problem: <why>" with the configure-time rule's reason, empty when
# the address follows the rule: tst_serviceaddress holds it to the program's.
# From the environment, the address reaches the rule byte for byte: -D trims
# a final space, tab or carriage return.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ServiceUrl.cmake")
if(NOT DEFINED URL)
    set(URL "$ENV{URL}")
endif()
vantorel_service_url_problem("${URL}" problem)
message(STATUS "problem: ${problem}")
