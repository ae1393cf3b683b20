# The reservation service's address: the one set at build time is the default
# that a deployed computer's command line, policy or system-wide setting
# overrides. All of them follow one rule; this is its configure-time copy,
# which says the same reasons in the same order as src/settings/serviceurlrule.cpp
# (tests/tst_serviceaddress.cpp holds the two, and the Debian package's, together).
set(VANTOREL_SERVICE_PATH "/squelettes/intranet/reservations-plateformes-vantorel.php")
# The default address: a reserved example host, where no service answers. It
# keeps the build working for the tests and the demo, which bring their own.
set(VANTOREL_EXAMPLE_SERVICE_URL "https://reservations.example.org${VANTOREL_SERVICE_PATH}")

# Sets out_var to why url breaks the rule, in French; to empty when it follows it.
function(vantorel_service_url_problem url out_var)
    # Control characters, as bytes: U+0001 to U+001F, DEL, and C1's U+0080 to
    # U+009F in UTF-8. Checked first: ^ and $ would hold at line ends.
    string(ASCII 1 c0_first)
    string(ASCII 31 c0_last)
    string(ASCII 127 del)
    string(ASCII 194 c1_lead)
    string(ASCII 128 c1_first)
    string(ASCII 159 c1_last)
    set(problem "")
    string(LENGTH "${url}" length)
    if(length EQUAL 0)
        set(problem "elle est vide")
    elseif(url MATCHES "[${c0_first}-${c0_last}${del}]|${c1_lead}[${c1_first}-${c1_last}]")
        set(problem "elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)")
    elseif(NOT url MATCHES "^https://")
        set(problem "elle doit commencer par https://")
    else()
        string(SUBSTRING "${url}" 8 -1 rest)
        # The host part ends at the first /, ? or #.
        string(REGEX MATCH "^[^/?#]+" authority "${rest}")
        string(LENGTH "${authority}" authority_length)
        string(SUBSTRING "${rest}" ${authority_length} -1 after)
        string(FIND "${authority}" "@" at REVERSE)
        if(at GREATER_EQUAL 0)
            string(SUBSTRING "${authority}" 0 ${at} userinfo)
            if(userinfo MATCHES ":")
                set(problem "elle ne doit pas contenir de mot de passe")
            else()
                set(problem "elle ne doit pas contenir de nom d'utilisateur")
            endif()
        elseif(authority_length EQUAL 0)
            set(problem "elle doit nommer un hôte après https://")
        else()
            # The port follows the last colon outside an IPv6 address's brackets.
            set(host "${authority}")
            set(has_port FALSE)
            string(FIND "${authority}" ":" colon REVERSE)
            string(FIND "${authority}" "]" bracket REVERSE)
            if(colon GREATER_EQUAL 0 AND colon GREATER bracket)
                string(SUBSTRING "${authority}" 0 ${colon} host)
                math(EXPR port_start "${colon} + 1")
                string(SUBSTRING "${authority}" ${port_start} -1 port)
                set(has_port TRUE)
            endif()
            set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
            if(NOT host MATCHES "^${label}(\\.${label})*$" AND NOT host MATCHES "^\\[[0-9A-Fa-f:.]+\\]$")
                set(problem "son hôte doit être un nom fait de lettres, chiffres, tirets et points, ou une adresse IP")
            elseif(has_port AND (NOT port MATCHES "^[0-9][0-9]?[0-9]?[0-9]?[0-9]?$"
                                 OR port LESS 1 OR port GREATER 65535))
                set(problem "son port doit être un nombre de 1 à 65535")
            elseif(after MATCHES "\\?")
                set(problem "elle ne doit pas contenir de requête (?…)")
            elseif(after MATCHES "#")
                set(problem "elle ne doit pas contenir de fragment (#…)")
            endif()
        endif()
    endif()
    set(${out_var} "${problem}" PARENT_SCOPE)
endfunction()

function(vantorel_check_service_url url)
    vantorel_service_url_problem("${url}" problem)
    if(problem)
        message(FATAL_ERROR
            "VANTOREL_SERVICE_URL is \"${url}\", which Vantorel refuses: ${problem}.\n"
            "The address must begin with https:// and name a host, without a user name, "
            "password, query or fragment (docs/administering.md, \"The rule every address follows\"), for example\n"
            "  https://reservations.my-lab.example${VANTOREL_SERVICE_PATH}")
    endif()
    string(REGEX MATCH "^https://([^/:]+)" _ "${url}")
    string(TOLOWER "${CMAKE_MATCH_1}" host)
    string(REGEX MATCH "^https://([^/:]+)" _ "${VANTOREL_EXAMPLE_SERVICE_URL}")
    if(host STREQUAL CMAKE_MATCH_1)
        message(WARNING
            "VANTOREL_SERVICE_URL is the example address \"${url}\": no reservation "
            "service answers there. It is only the default: a deployed Vantorel takes its "
            "address from --service, a policy or the system-wide setting (docs/administering.md, \"Deploying "
            "to many computers\"), and says that none was configured when none is set.\n"
            "To build one with the lab's address as its default:\n"
            "  cmake --preset default -DVANTOREL_SERVICE_URL=https://reservations.my-lab.example${VANTOREL_SERVICE_PATH}")
    endif()
endfunction()
