# Refuses any endpoint that is not plain HTTPS on the service's fixed path: the
# page address and the app-list request are both built by appending to it.
set(VANTOREL_SERVICE_PATH "/squelettes/intranet/reservations-plateformes-vantorel.php")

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
endfunction()
