// Preloaded into a program under test: when it ends, copies the libraries
// mapped into it (/proc/self/maps) to the file VANTOREL_MAPS_FILE names.

#include <cstdio>
#include <cstdlib>

__attribute__((destructor)) static void copyMapsAtExit()
{
    const char *path = getenv("VANTOREL_MAPS_FILE");
    if (!path)
        return;
    FILE *maps = fopen("/proc/self/maps", "r");
    FILE *out = fopen(path, "w");
    char buffer[4096];
    size_t got;
    while (maps && out && (got = fread(buffer, 1, sizeof buffer, maps)) > 0)
        fwrite(buffer, 1, got, out);
    if (maps)
        fclose(maps);
    if (out)
        fclose(out);
}
