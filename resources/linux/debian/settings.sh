# Reading and writing /etc/xdg/Vantorel/Vantorel.conf as Vantorel reads it
# (QSettings' ini format, CRLF line ends included), changing only its
# ServiceUrl line so that an administrator's other edits stay; and where the
# session autostart entry is. Written into the package's config and postinst
# scripts when the package is made.

VANTOREL_CONF_DIR=/etc/xdg/Vantorel
VANTOREL_CONF=$VANTOREL_CONF_DIR/Vantorel.conf
VANTOREL_AUTOSTART=/etc/xdg/autostart/org.vantorel.Vantorel.desktop

# Prints the ServiceUrl the file holds (outside any section or in [General]).
vantorel_read_url() {
    [ -f "$VANTOREL_CONF" ] || return 0
    awk '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { section = $0; gsub(/[ \t]/, "", section); next }
        (section == "" || section == "[General]") && /^[ \t]*ServiceUrl[ \t]*=/ {
            value = $0
            sub(/^[^=]*=[ \t]*/, "", value)
            sub(/[ \t\r]*$/, "", value)
            if (value ~ /^".*"$/) {
                value = substr(value, 2, length(value) - 2)
                out = ""
                i = index(value, "\\")
                while (i > 0) {
                    out = out substr(value, 1, i - 1) substr(value, i + 1, 1)
                    value = substr(value, i + 2)
                    i = index(value, "\\")
                }
                value = out value
            }
            url = value
        }
        END { printf "%s", url }' "$VANTOREL_CONF"
}

# True when the file has a ServiceUrl line at all, even an empty one.
vantorel_has_url() {
    [ -f "$VANTOREL_CONF" ] && awk '
        { sub(/\r$/, "") }
        /^[ \t]*\[/ { section = $0; gsub(/[ \t]/, "", section); next }
        (section == "" || section == "[General]") && /^[ \t]*ServiceUrl[ \t]*=/ { found = 1 }
        END { exit !found }' "$VANTOREL_CONF"
}
