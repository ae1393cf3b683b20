/* The stand-in runtime's browser process: it lives until its environment is
   released (its input closes), then takes a moment, as a browser writing its
   profile does, and says that it ended. */
#include <windows.h>
#include <stdio.h>

int main(void)
{
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, NULL) && read)
        ;
    Sleep(1000);
    fputs("stand-in: browser ended\n", stderr);
    fflush(stderr);
    return 0;
}
