# The rule a reservation service address must follow, as the program and
# cmake/ServiceUrl.cmake have it: the same reasons in the same order
# (tests/tst_serviceaddress.cpp holds the three together). Written into the
# package's config script when the package is made.

# Prints why $1 breaks the rule, in French; prints nothing when it follows it.
service_url_problem() {
    url=$1
    if [ -z "$url" ]; then
        echo "elle est vide"; return
    fi
    # Any control character, C1's included (UTF-8), read as one string (-z):
    # grep's other checks below then see a single line, the whole address.
    if printf '%s' "$url" | LC_ALL=C.UTF-8 grep -zq '[[:cntrl:]]'; then
        echo "elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)"; return
    fi
    case $url in
        https://*) ;;
        *) echo "elle doit commencer par https://"; return ;;
    esac
    rest=${url#https://}
    # The host part ends at the first /, ? or #.
    authority=${rest%%[/?#]*}
    after=${rest#"$authority"}
    case $authority in
        *@*)
            case ${authority%@*} in
                *:*) echo "elle ne doit pas contenir de mot de passe" ;;
                *) echo "elle ne doit pas contenir de nom d'utilisateur" ;;
            esac
            return ;;
    esac
    if [ -z "$authority" ]; then
        echo "elle doit nommer un hôte après https://"; return
    fi
    # The port follows the last colon outside an IPv6 address's brackets.
    host=$authority
    port=
    has_port=no
    case ${authority##*\]} in
        *:*) host=${authority%:*}; port=${authority##*:}; has_port=yes ;;
    esac
    label='[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?'
    if ! printf '%s\n' "$host" | LC_ALL=C grep -Eqx "$label(\\.$label)*|\\[[0-9A-Fa-f:.]+\\]"; then
        echo "son hôte doit être un nom fait de lettres, chiffres, tirets et points, ou une adresse IP"; return
    fi
    if [ $has_port = yes ]; then
        case $port in
            ''|*[!0-9]*|??????*) echo "son port doit être un nombre de 1 à 65535"; return ;;
        esac
        if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
            echo "son port doit être un nombre de 1 à 65535"; return
        fi
    fi
    case $after in
        *\?*) echo "elle ne doit pas contenir de requête (?…)"; return ;;
    esac
    case $after in
        *\#*) echo "elle ne doit pas contenir de fragment (#…)"; return ;;
    esac
}
