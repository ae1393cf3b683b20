# Refuses any endpoint that is not plain HTTPS on the service's fixed path: the
# page address and the app-list request are both built by appending to it.
set(VANTOREL_SERVICE_PATH "/squelettes/intranet/reservations-plateformes-vantorel.php")
# The default address: a reserved example host, where no service answers. It
# keeps the build working for the tests and the demo, which bring their own.
set(VANTOREL_EXAMPLE_SERVICE_URL "https://reservations.example.org${VANTOREL_SERVICE_PATH}")

function(vantorel_check_service_url url)
    string(REPLACE "." "\\." path_re "${VANTOREL_SERVICE_PATH}")
    # host: a DNS name, an IPv4 address or a bracketed IPv6 literal; optional port
    set(host_re "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?")
    if(NOT url MATCHES "^https://${host_re}${path_re}$")
        message(FATAL_ERROR
            "VANTOREL_SERVICE_URL is \"${url}\".\n"
            "It must be an https:// address whose path is exactly "
            "\"${VANTOREL_SERVICE_PATH}\", with no user name, query or fragment, for example\n"
            "  https://reservations.example.org${VANTOREL_SERVICE_PATH}")
    endif()
    string(REGEX MATCH "^https://([^/:]+)" _ "${url}")
    string(TOLOWER "${CMAKE_MATCH_1}" host)
    string(REGEX MATCH "^https://([^/:]+)" _ "${VANTOREL_EXAMPLE_SERVICE_URL}")
    if(host STREQUAL CMAKE_MATCH_1)
        message(WARNING
            "VANTOREL_SERVICE_URL is the example address \"${url}\": no reservation "
            "service answers there, and Vantorel will only say that none was configured.\n"
            "Set the service's address when configuring, for example\n"
            "  cmake --preset default -DVANTOREL_SERVICE_URL=https://reservations.my-lab.example${VANTOREL_SERVICE_PATH}")
    endif()
endfunction()
